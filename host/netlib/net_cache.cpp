// The on-disk cache: one folder per user, owner-only; entries named by the SHA-256 of
// their URL (never the URL itself, which may carry a password), written under a
// temporary name and renamed when complete, evicted least recently used first.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // O_NOATIME
#endif
#include <curl/curl.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "net_internal.h"

bool NetParseUrl(const char* url, char* scheme, size_t schemeSize, char* key) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  bool done = false;
  char* part = nullptr;
  char* bare = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK &&
      (strcmp(part, "http") == 0 || strcmp(part, "https") == 0 || strcmp(part, "ftp") == 0) &&
      strlen(part) < schemeSize &&
      curl_url_set(parsed, CURLUPART_USER, nullptr, 0) == CURLUE_OK &&
      curl_url_set(parsed, CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK &&
      curl_url_set(parsed, CURLUPART_OPTIONS, nullptr, 0) == CURLUE_OK &&
      curl_url_set(parsed, CURLUPART_FRAGMENT, nullptr, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_URL, &bare, 0) == CURLUE_OK) {
    memcpy(scheme, part, strlen(part) + 1);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bare, strlen(bare), digest, &size, EVP_sha256(), nullptr) == 1 && size == 32) {
      static const char hex[] = "0123456789abcdef";
      for (unsigned int i = 0; i < size; ++i) {
        key[2 * i] = hex[digest[i] >> 4];
        key[2 * i + 1] = hex[digest[i] & 15];
      }
      key[64] = '\0';
      done = true;
    }
  }
  curl_free(part);
  curl_free(bare);
  curl_url_cleanup(parsed);
  return done;
}

static bool EntryPath(const NetSettings& settings, const char* name, char* out, size_t size) {
  const int written = snprintf(out, size, "%s/%s", settings.cacheDir, name);
  return written > 0 && static_cast<size_t>(written) < size;
}

// Makes a folder owner-only, or checks that the one there is the user's own real
// folder (not a link) and takes group and other access away from it.
static bool OwnFolder(const char* path) {
  if (mkdir(path, 0700) != 0 && errno != EEXIST) return false;
  struct stat info;
  if (lstat(path, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return false;
  if ((info.st_mode & 077) != 0 && chmod(path, info.st_mode & 0700) != 0) return false;
  return true;
}

// Marks an entry used now, by its modification time. The time is taken from the
// fine clock: the file system's own stamp moves only once a scheduler tick, and two
// uses within one tick would leave the eviction order to chance.
static void MarkUsed(int fd) {
  struct timespec now[2];
  clock_gettime(CLOCK_REALTIME, &now[0]);
  now[1] = now[0];
  futimens(fd, now);
}

bool NetCacheReady(const NetSettings& settings) {
  // The parent of the default folder (~/.cache) may be missing on a fresh account.
  char parent[sizeof settings.cacheDir];
  memcpy(parent, settings.cacheDir, sizeof parent);
  char* slash = strrchr(parent, '/');
  if (slash != nullptr && slash != parent) {
    *slash = '\0';
    struct stat info;
    if (stat(parent, &info) != 0 && (mkdir(parent, 0700) != 0 && errno != EEXIST)) return false;
  }
  return OwnFolder(settings.cacheDir);
}

int NetCacheOpen(const NetSettings& settings, const char* key) {
  char path[1200];
  if (!EntryPath(settings, key, path, sizeof path)) return -1;
  // Reads leave the access time alone: the use time kept for eviction is the
  // modification time set below, and an access time behind it would be written back
  // at the first read of every open.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  MarkUsed(fd);
  return fd;
}

int NetCacheBegin(const NetSettings& settings, const char* key, char* tempPath) {
  char name[NET_KEY_SIZE + 16];
  snprintf(name, sizeof name, ".%s.XXXXXX", key);
  if (!EntryPath(settings, name, tempPath, 1200)) return -1;
  return mkostemp(tempPath, O_CLOEXEC);  // created 0600
}

struct CacheEntry {
  char name[NET_KEY_SIZE];
  int64_t size;
  struct timespec used;
};

static bool IsEntryName(const char* name) {
  if (strlen(name) != NET_KEY_SIZE - 1) return false;
  for (const char* p = name; *p != '\0'; ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
  return true;
}

static void Evict(const NetSettings& settings, const char* keep) {
  DIR* folder = opendir(settings.cacheDir);
  if (folder == nullptr) return;
  std::vector<CacheEntry> entries;
  int64_t total = 0;
  while (struct dirent* item = readdir(folder)) {
    if (!IsEntryName(item->d_name)) continue;
    struct stat info;
    if (fstatat(dirfd(folder), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
      continue;
    CacheEntry entry;
    memcpy(entry.name, item->d_name, NET_KEY_SIZE);
    entry.size = info.st_size;
    entry.used = info.st_mtim;
    total += entry.size;
    entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end(), [](const CacheEntry& a, const CacheEntry& b) {
    return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec
                                          : a.used.tv_nsec < b.used.tv_nsec;
  });
  for (const CacheEntry& entry : entries) {
    if (total <= settings.cacheLimit) break;
    if (strcmp(entry.name, keep) == 0) continue;
    if (unlinkat(dirfd(folder), entry.name, 0) == 0) total -= entry.size;
  }
  closedir(folder);
}

bool NetCacheCommit(const NetSettings& settings, int fd, const char* key, const char* tempPath) {
  MarkUsed(fd);
  char path[1200];
  if (!EntryPath(settings, key, path, sizeof path) || rename(tempPath, path) != 0) return false;
  Evict(settings, key);
  return true;
}
