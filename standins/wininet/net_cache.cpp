// The on-disk cache: one folder per user, owner-only; entries named by a keyed hash of
// their URL and credentials (never the URL itself, which may carry a password), made
// nameless and linked in when complete, evicted least recently used first.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // O_NOATIME, O_TMPFILE
#endif
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "lock_held.h"
#include "net_internal.h"

enum : size_t { NET_SECRET_SIZE = 32, NET_PATH_SIZE = 1200 };
static const char SECRET_NAME[] = "secret";
// The entry format: version 2 carries the entry's tag; entries of version 1 are misses.
static const char ENTRY_MAGIC[8] = {'V', 'N', 'E', 'T', 'C', 'A', '2', '\n'};
// What the tag is made of besides the entry's name: no lookup text (always a URL) begins
// so, and no tag is therefore some URL's entry name.
static const char TAG_DOMAIN[] = "entry:";
static_assert(sizeof(NetEntryTrailer) <= NET_ENTRY_TRAILER, "the entry trailer fits its room");

static bool EntryPath(const NetSettings& settings, const char* name, char* out, size_t size) {
  const int written = snprintf(out, size, "%s/%s", settings.cacheDir, name);
  return written > 0 && static_cast<size_t>(written) < size;
}

// The user's own, and no one else may change it.
static bool OwnedSafely(const struct stat& info, uid_t user) {
  return info.st_uid == user && (info.st_mode & 022) == 0;
}

// The folder as it must be before anything in it is believed: the user's own real
// folder (not a link), that no one else may write.
static bool FolderTrusted(const char* path, uid_t user, struct stat* info) {
  return lstat(path, info) == 0 && S_ISDIR(info->st_mode) && OwnedSafely(*info, user);
}

// Opens a file of the folder for reading only when it is a regular file that is the
// user's own and that no one else may change: never through a link, and never
// waiting on a FIFO or a device planted at the name.
static int OpenOwnFile(const char* path, uid_t user, struct stat* info) {
  // Reads leave the access time alone: the use time kept for eviction is the
  // modification time, and an access time behind it would be written back at the
  // first read of every open.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = open(path, flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(path, flags);
  if (fd < 0) return -1;
  if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode) || !OwnedSafely(*info, user)) {
    close(fd);
    return -1;
  }
  return fd;
}

// ---- Keys ----------------------------------------------------------------------------

// The secret of the cache folder last used, kept for the process while that folder
// stands (the same path and the same folder): reading it at every open would cost
// more than the open itself.
static Lock SecretLock;
static char SecretFolder[sizeof NetSettings{}.cacheDir];
static dev_t SecretDevice;
static ino_t SecretInode;
static EVP_MAC_CTX* SecretMac;  // HMAC-SHA-256 keyed with the secret, ready for a text
static bool SecretKnown = false;
static uint64_t SecretGeneration = 0;  // counts the secrets taken up

// The calling thread's last name, and the tag of an entry of that name: an open asks
// for the same URL's name several times (the cache, the fetch, the reopen, every
// backward move of an ftp stream) and checks the tag of the entry it opens.
struct LastKey {
  uint64_t generation = 0;
  char lookup[NET_URL_SIZE];
  char key[NET_KEY_SIZE];
  unsigned char tag[NET_TAG_SIZE];
};
static thread_local LastKey LastName;

static bool ReadSecret(const char* path, uid_t user, unsigned char* secret) {
  struct stat info;
  const int fd = OpenOwnFile(path, user, &info);
  if (fd < 0) return false;
  const bool done = (info.st_mode & 077) == 0 && info.st_size == NET_SECRET_SIZE &&
                    pread(fd, secret, NET_SECRET_SIZE, 0) == NET_SECRET_SIZE;
  close(fd);
  return done;
}

// A new secret, written under a temporary name (swept as a dead fetch's would be, if
// this process dies first) and linked to the secret's name, so that two processes
// making one at once agree on the one that lands.
static bool MakeSecret(const NetSettings& settings, const char* path) {
  unsigned char secret[NET_SECRET_SIZE];
  char temp[NET_PATH_SIZE];
  if (RAND_bytes(secret, sizeof secret) != 1 ||
      !EntryPath(settings, ".fetch.secret.XXXXXX", temp, sizeof temp))
    return false;
  const int fd = mkostemp(temp, O_CLOEXEC);  // made 0600
  if (fd < 0) return false;
  const bool written = write(fd, secret, sizeof secret) == static_cast<ssize_t>(sizeof secret) &&
                       fsync(fd) == 0;
  close(fd);
  const bool linked = written && link(temp, path) == 0;
  const bool raced = written && !linked && errno == EEXIST;  // another process's landed
  unlink(temp);
  OPENSSL_cleanse(secret, sizeof secret);
  return linked || raced;
}

static bool KnowSecret(const NetSettings& settings, const struct stat& folder, bool create) {
  if (SecretKnown && strcmp(SecretFolder, settings.cacheDir) == 0 &&
      SecretDevice == folder.st_dev && SecretInode == folder.st_ino)
    return true;
  char path[NET_PATH_SIZE];
  if (!EntryPath(settings, SECRET_NAME, path, sizeof path)) return false;
  unsigned char secret[NET_SECRET_SIZE];
  if (!ReadSecret(path, settings.user, secret) &&
      (!create || !MakeSecret(settings, path) || !ReadSecret(path, settings.user, secret)))
    return false;
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* mac = hmac != nullptr ? EVP_MAC_CTX_new(hmac) : nullptr;
  EVP_MAC_free(hmac);
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                               OSSL_PARAM_construct_end()};
  const bool ready = mac != nullptr && EVP_MAC_init(mac, secret, sizeof secret, params) == 1;
  OPENSSL_cleanse(secret, sizeof secret);
  if (!ready) {
    EVP_MAC_CTX_free(mac);
    return false;
  }
  EVP_MAC_CTX_free(SecretMac);
  SecretMac = mac;
  memcpy(SecretFolder, settings.cacheDir, sizeof SecretFolder);
  SecretDevice = folder.st_dev;
  SecretInode = folder.st_ino;
  SecretKnown = true;
  ++SecretGeneration;
  return true;
}

// HMAC-SHA-256 of prefix and text under the secret that mac is keyed with; frees mac.
// False (digest unset) when there is no mac or the hashing fails.
static bool MacOf(EVP_MAC_CTX* mac, const char* prefix, const char* text,
                  unsigned char (&digest)[NET_TAG_SIZE]) {
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t size = 0;
  const bool hashed =
      mac != nullptr &&
      EVP_MAC_update(mac, reinterpret_cast<const unsigned char*>(prefix), strlen(prefix)) == 1 &&
      EVP_MAC_update(mac, reinterpret_cast<const unsigned char*>(text), strlen(text)) == 1 &&
      EVP_MAC_final(mac, out, &size, sizeof out) == 1 && size == NET_TAG_SIZE;
  EVP_MAC_CTX_free(mac);
  if (hashed) memcpy(digest, out, NET_TAG_SIZE);
  OPENSSL_cleanse(out, sizeof out);
  return hashed;
}

// The tag an entry named key carries in its trailer: the one made with the thread's
// last name (under the secret that made the name: a name made under another secret
// would be another name), else the one under the secret of the cache folder as it
// stands now. False when the folder is not trusted or has no secret.
static bool EntryTag(const NetSettings& settings, const char* key,
                     unsigned char (&tag)[NET_TAG_SIZE]) {
  if (strcmp(LastName.key, key) == 0) {
    memcpy(tag, LastName.tag, NET_TAG_SIZE);
    return true;
  }
  struct stat folder;
  if (!FolderTrusted(settings.cacheDir, settings.user, &folder)) return false;
  EVP_MAC_CTX* mac = nullptr;
  {
    LockHeld held(SecretLock);
    if (KnowSecret(settings, folder, false)) mac = EVP_MAC_CTX_dup(SecretMac);
  }
  return MacOf(mac, TAG_DOMAIN, key, tag);
}

bool NetCacheKey(const NetSettings& settings, const char* lookup, bool create, char* key) {
  struct stat folder;
  if (!FolderTrusted(settings.cacheDir, settings.user, &folder)) return false;
  bool again = false;
  uint64_t generation = 0;
  EVP_MAC_CTX* mac = nullptr;
  EVP_MAC_CTX* tagMac = nullptr;
  {
    LockHeld held(SecretLock);
    const bool known = KnowSecret(settings, folder, create);
    generation = SecretGeneration;
    again = known && LastName.generation == generation && strcmp(LastName.lookup, lookup) == 0;
    if (known && !again) {
      mac = EVP_MAC_CTX_dup(SecretMac);
      tagMac = EVP_MAC_CTX_dup(SecretMac);
    }
  }
  if (again) {
    memcpy(key, LastName.key, NET_KEY_SIZE);
    return true;
  }
  unsigned char digest[NET_TAG_SIZE];
  if (!MacOf(mac, "", lookup, digest)) {
    EVP_MAC_CTX_free(tagMac);
    return false;
  }
  static const char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof digest; ++i) {
    key[2 * i] = hex[digest[i] >> 4];
    key[2 * i + 1] = hex[digest[i] & 15];
  }
  key[64] = '\0';
  unsigned char tag[NET_TAG_SIZE];
  const size_t length = strlen(lookup);
  if (MacOf(tagMac, TAG_DOMAIN, key, tag) && length < sizeof LastName.lookup) {
    LastName.generation = generation;
    memcpy(LastName.lookup, lookup, length + 1);
    memcpy(LastName.key, key, NET_KEY_SIZE);
    memcpy(LastName.tag, tag, NET_TAG_SIZE);
  } else {
    LastName.key[0] = '\0';  // a tag the thread could not make: none remembered
  }
  return true;
}

// ---- Entries -------------------------------------------------------------------------

// Makes a folder owner-only, or checks that the one there is the user's own real
// folder (not a link) that no one else may write, and takes group and other reading
// away from it. A folder others may write is refused as it stands: what they may have
// put or renamed there would be trusted once it was owner-only again.
static bool OwnFolder(const char* path, uid_t user) {
  if (mkdir(path, 0700) != 0 && errno != EEXIST) return false;
  struct stat info;
  if (!FolderTrusted(path, user, &info)) return false;
  if ((info.st_mode & 077) != 0 && chmod(path, info.st_mode & 0700) != 0) return false;
  return true;
}

static int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The newest use time this process gave an entry, in nanoseconds.
static std::atomic<int64_t> LastMark{0};

// How long an entry that carries the newest use time of this process keeps it
// without a new stamp: among the entries of this process it stays the most recently
// used until another is marked; against entries other processes mark meanwhile, its
// use time is at most this late.
constexpr int64_t MARK_KEPT_NS = 1000000000;

// Marks an entry used now, by its modification time. The time is taken from the
// fine clock: the file system's own stamp moves only once a scheduler tick, and two
// uses within one tick would leave the eviction order to chance.
static void MarkUsed(int fd) {
  struct timespec now[2];
  clock_gettime(CLOCK_REALTIME, &now[0]);
  now[1] = now[0];
  if (futimens(fd, now) == 0) LastMark.store(Nanoseconds(now[0]), std::memory_order_relaxed);
}

// Marks an opened entry used, unless it is the one this process marked last, a
// moment ago: a host that opens one document again and again pays one stamp a
// second, not one an open.
static void MarkOpened(int fd, const struct stat& file) {
  const int64_t stamp = Nanoseconds(file.st_mtim);
  if (stamp == LastMark.load(std::memory_order_relaxed)) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t age = Nanoseconds(now) - stamp;
    if (age >= 0 && age < MARK_KEPT_NS) return;
  }
  MarkUsed(fd);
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
  return OwnFolder(settings.cacheDir, settings.user);
}

int NetCacheOpen(const NetSettings& settings, const char* key, NetEntryInfo* info) {
  char path[NET_PATH_SIZE];
  if (!EntryPath(settings, key, path, sizeof path)) return -1;
  struct stat file;
  const int fd = OpenOwnFile(path, settings.user, &file);
  if (fd < 0) return -1;
  NetEntryTrailer trailer;
  unsigned char tag[NET_TAG_SIZE];
  const int64_t body = file.st_size - NET_ENTRY_TRAILER;
  if (body < 0 ||
      pread(fd, &trailer, sizeof trailer, body) != static_cast<ssize_t>(sizeof trailer) ||
      memcmp(trailer.magic, ENTRY_MAGIC, sizeof ENTRY_MAGIC) != 0 || trailer.info.bodySize != body ||
      !EntryTag(settings, key, tag) || CRYPTO_memcmp(tag, trailer.tag, sizeof tag) != 0) {
    close(fd);
    return -1;
  }
  trailer.info.etag[NET_ETAG_SIZE - 1] = '\0';
  trailer.info.lastModified[NET_DATE_SIZE - 1] = '\0';
  *info = trailer.info;
  MarkOpened(fd, file);
  return fd;
}

int NetCacheBegin(const NetSettings& settings, char* tempPath) {
  tempPath[0] = '\0';
  int fd = open(settings.cacheDir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // No nameless files here: a temporary name, swept once its fetch must be over.
    if (!EntryPath(settings, ".fetch.XXXXXX", tempPath, NET_PATH_SIZE)) return -1;
    fd = mkostemp(tempPath, O_CLOEXEC);  // made 0600
  }
  return fd;
}

void NetCacheDiscard(int fd, const char* tempPath) {
  if (tempPath[0] != '\0') unlink(tempPath);
  close(fd);
}

void NetCacheHold(int fd) { flock(fd, LOCK_SH); }

void NetCacheRemove(const NetSettings& settings, const char* key) {
  char path[NET_PATH_SIZE];
  if (EntryPath(settings, key, path, sizeof path)) unlink(path);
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

// Deletes an entry unless someone holds it. The lock is taken on the file that the
// name stands for at the moment of unlinking, so an entry held is never deleted.
static bool EvictEntry(int folder, const char* name) {
  const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  const bool gone = free && unlinkat(folder, name, 0) == 0;
  close(fd);
  return gone;
}

// Evicts until the cache fits; temporaries whose fetch must have ended long ago (a
// fetch killed part-way) are removed and their bytes counted with the rest.
static void Evict(const NetSettings& settings) {
  DIR* folder = opendir(settings.cacheDir);
  if (folder == nullptr) return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t tempAge = settings.transferTimeout + settings.connectTimeout + 60;
  std::vector<CacheEntry> entries;
  int64_t total = 0;
  while (struct dirent* item = readdir(folder)) {
    struct stat info;
    const bool temporary = strncmp(item->d_name, ".fetch.", 7) == 0;
    if ((!temporary && !IsEntryName(item->d_name)) ||
        fstatat(dirfd(folder), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
      continue;
    if (temporary) {
      if (now.tv_sec - info.st_mtim.tv_sec <= tempAge) total += info.st_size;
      else unlinkat(dirfd(folder), item->d_name, 0);
      continue;
    }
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
    if (EvictEntry(dirfd(folder), entry.name)) total -= entry.size;
  }
  closedir(folder);
}

bool NetCacheCommit(const NetSettings& settings, int fd, const char* tempPath, const char* key,
                    const NetEntryInfo& info) {
  // The whole trailer's room is written, so that the file's size says where it is.
  char room[NET_ENTRY_TRAILER] = {};
  NetEntryTrailer trailer = {};
  memcpy(trailer.magic, ENTRY_MAGIC, sizeof ENTRY_MAGIC);
  if (!EntryTag(settings, key, trailer.tag)) return false;
  trailer.info = info;
  memcpy(room, &trailer, sizeof trailer);
  if (pwrite(fd, room, sizeof room, info.bodySize) != static_cast<ssize_t>(sizeof room))
    return false;
  MarkUsed(fd);
  char path[NET_PATH_SIZE];
  if (!EntryPath(settings, key, path, sizeof path)) return false;
  if (tempPath[0] != '\0') {
    if (rename(tempPath, path) != 0) return false;
  } else {
    // A nameless file is linked under a name of its own, then renamed over the entry.
    char temp[NET_PATH_SIZE];
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    unsigned char noise[8];
    if (RAND_bytes(noise, sizeof noise) != 1) return false;
    char name[32];
    snprintf(name, sizeof name, ".fetch.%02x%02x%02x%02x%02x%02x", noise[0], noise[1], noise[2],
             noise[3], noise[4], noise[5]);
    if (!EntryPath(settings, name, temp, sizeof temp) ||
        linkat(AT_FDCWD, proc, AT_FDCWD, temp, AT_SYMLINK_FOLLOW) != 0)
      return false;
    if (rename(temp, path) != 0) {
      unlink(temp);
      return false;
    }
  }
  Evict(settings);
  return true;
}
