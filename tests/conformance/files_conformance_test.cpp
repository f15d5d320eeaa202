// Files as Win32 has them: the share matrix, dispositions and the errors they leave,
// attributes, deletion, paths, file pointers and sizes, access and handle errors.
#include <string.h>

#include <string>
#include <vector>

#include "support/conf_support.h"

namespace {

using conf::Expected;
using conf::Handle;
using conf::Open;
using conf::ScratchDir;
using conf::STALE_ERROR;

// Drives the file calls through tables of cases and compares the handle, the last error and often
// the bytes or attributes left behind. Each test works in a scratch folder of its own, puts a file
// in the state a case needs and then makes the call under test. STALE_ERROR is often planted
// first, so that an error the call sets can be told from one it leaves alone. Where Wine answers
// differently, both answers go to Expected with a flag and a description. The scope of each Handle
// matters, because an open handle changes what later opens and deletions may do.
constexpr DWORD R = GENERIC_READ;
constexpr DWORD W = GENERIC_WRITE;
constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
// The three flags are 1, 2 and 4, so this is 7, and a loop from 0 up to it visits every
// combination of them.
constexpr DWORD ALL_SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Win32's sharing rule: an open that reads or writes must be shared by every open
// handle of the file that reads or writes, and must itself share what they do.
// Handles that neither read nor write take no part.
bool SharingAllows(DWORD heldAccess, DWORD heldShare, DWORD access, DWORD share) {
  // Decided before any share bit is looked at, so a handle opened with access 0 and share 0 still
  // lets every other open through.
  if (heldAccess == 0 || access == 0) return true;
  // The held handle must share what the new open wants. Held R with share 1, then W with share 7:
  // the write flag is missing from 1, so the next test refuses it.
  if ((access & R) != 0 && (heldShare & FILE_SHARE_READ) == 0) return false;
  if ((access & W) != 0 && (heldShare & FILE_SHARE_WRITE) == 0) return false;
  // The same rule the other way round. Held W with share 7, then R with share 1, passes both tests
  // above, yet is refused because the new open does not share the writing already going on.
  if ((heldAccess & R) != 0 && (share & FILE_SHARE_READ) == 0) return false;
  if ((heldAccess & W) != 0 && (share & FILE_SHARE_WRITE) == 0) return false;
  return true;
}

// Four accesses times eight share values give 32 ways to open, so 32 held handles each meet 32
// second opens, 1024 pairs in all. SharingAllows predicts each outcome.
TEST(ShareModes, EveryPairOfAccessAndShareFollowsTheSharingRule) {
  ScratchDir dir;
  const std::string path = dir.File("shared.bin");
  conf::WriteBytes(path, "0123456789");
  const DWORD accesses[] = {0, R, W, RW};
  int wrong = 0;
  for (DWORD firstAccess : accesses) {
    for (DWORD firstShare = 0; firstShare <= ALL_SHARE; ++firstShare) {
      // Must succeed whatever its mode: the handles of earlier rounds have left their scopes, so
      // nothing is open that could conflict with it.
      Handle first(Open(path, firstAccess, firstShare, OPEN_EXISTING));
      ASSERT_TRUE(first.Valid()) << GetLastError();
      for (DWORD secondAccess : accesses) {
        for (DWORD secondShare = 0; secondShare <= ALL_SHARE; ++secondShare) {
          SetLastError(STALE_ERROR);
          Handle second(Open(path, secondAccess, secondShare, OPEN_EXISTING));
          const bool allows = SharingAllows(firstAccess, firstShare, secondAccess, secondShare);
          // Still the error of the open above, because SharingAllows makes no system call. Keep it
          // ahead of anything that might.
          const DWORD error = GetLastError();
          // A successful OPEN_EXISTING has to set the last error to 0, so a surviving STALE_ERROR
          // counts as a mismatch too.
          if (second.Valid() != allows || error != (allows ? 0 : ERROR_SHARING_VIOLATION)) {
            ADD_FAILURE() << std::hex << "held 0x" << firstAccess << "/" << firstShare << ", then 0x"
                          << secondAccess << "/" << secondShare << ": opened " << second.Valid()
                          << ", error " << std::dec << error;
            // ADD_FAILURE does not stop the test, so a broken rule could report hundreds of pairs.
            // This gives up at the 21st.
            if (++wrong > 20) return;
          }
        }
      }
    }
  }
}

// Unknown share bits must neither make the open fail nor count as sharing. A second reader shows
// what the held handle really shares.
TEST(ShareModes, BitsBeyondTheThreeShareFlagsAreIgnored) {
  ScratchDir dir;
  const std::string path = dir.File("f.bin");
  conf::WriteBytes(path, "x");
  // The answer follows from the low three bits alone: 0x10, 0x8 and 0x80000000 have none of them
  // and share nothing, while 0x13 is 0x10 plus 3 and so shares reading and writing.
  const struct {
    DWORD share;
    bool othersMayRead;
  } cases[] = {{0x10, false}, {0x8, false}, {0x80000000u, false}, {0x13, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "share 0x" << std::hex << c.share);
    SetLastError(STALE_ERROR);
    Handle held(Open(path, R, c.share, OPEN_EXISTING));
    EXPECT_TRUE(held.Valid());
    EXPECT_EQ(GetLastError(), 0u);
    // Shares everything itself, so a refusal can come only from the share value of the held
    // handle.
    Handle other(Open(path, R, ALL_SHARE, OPEN_EXISTING));
    EXPECT_EQ(other.Valid(), c.othersMayRead);
  }
}

// Both dispositions would empty the file, so the sharing check has to come before any truncation.
TEST(ShareModes, ARefusedReplacementLeavesTheFileAlone) {
  ScratchDir dir;
  const std::string path = dir.File("f.bin");
  conf::WriteBytes(path, "0123456789");
  // Shares reading only. The writing opens below conflict with that even though they share
  // everything themselves.
  Handle reader(Open(path, R, FILE_SHARE_READ, OPEN_EXISTING));
  ASSERT_TRUE(reader.Valid());
  for (DWORD disposition : {DWORD{CREATE_ALWAYS}, DWORD{TRUNCATE_EXISTING}}) {
    Handle replacing(Open(path, W, ALL_SHARE, disposition));
    EXPECT_FALSE(replacing.Valid());
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  EXPECT_EQ(conf::ReadBytes(path), "0123456789");
}

// What each disposition does to an existing file, a missing file and a missing folder,
// and the last error it leaves, success included.
TEST(Dispositions, ResultsAndTheLastErrorTheyLeave) {
  // EXISTING gets ten digits written first, MISSING has its folder but no file, and NO_FOLDER
  // names a file inside a subfolder that is not created.
  enum Target { EXISTING, MISSING, NO_FOLDER };
  const struct {
    const char* what;
    DWORD disposition;
    DWORD access;
    Target target;
    // Kept apart from the error because success can leave one: CREATE_ALWAYS and OPEN_ALWAYS on an
    // existing file open it and leave ERROR_ALREADY_EXISTS.
    bool opens;
    DWORD error;        // the last error afterwards, documented
    // The text "<missing>" is what ReadBytes is expected to give when there is no file. The rows
    // without a folder carry it too, but their bytes are not compared.
    const char* after;  // the file's bytes afterwards
    bool wineDeparts = false;  // then Wine's answer is the two below and truncation
    bool wineOpens = false;
    DWORD wineError = 0;
  } cases[] = {
      {"create-new, missing", CREATE_NEW, W, MISSING, true, 0, ""},
      {"create-new, existing", CREATE_NEW, W, EXISTING, false, ERROR_FILE_EXISTS, "0123456789"},
      {"create-always, missing", CREATE_ALWAYS, W, MISSING, true, 0, ""},
      {"create-always, existing", CREATE_ALWAYS, W, EXISTING, true, ERROR_ALREADY_EXISTS, ""},
      {"open-existing, existing", OPEN_EXISTING, R, EXISTING, true, 0, "0123456789"},
      {"open-existing, missing", OPEN_EXISTING, R, MISSING, false, ERROR_FILE_NOT_FOUND, "<missing>"},
      {"open-existing, no folder", OPEN_EXISTING, R, NO_FOLDER, false, ERROR_PATH_NOT_FOUND, "<missing>"},
      {"create-new, no folder", CREATE_NEW, W, NO_FOLDER, false, ERROR_PATH_NOT_FOUND, "<missing>"},
      {"open-always, missing", OPEN_ALWAYS, R, MISSING, true, 0, ""},
      {"open-always, existing", OPEN_ALWAYS, R, EXISTING, true, ERROR_ALREADY_EXISTS, "0123456789"},
      {"truncate, existing", TRUNCATE_EXISTING, W, EXISTING, true, 0, ""},
      {"truncate, missing", TRUNCATE_EXISTING, W, MISSING, false, ERROR_FILE_NOT_FOUND, "<missing>"},
      // Truncation needs write access; Wine truncates for a reading handle too.
      {"truncate for reading", TRUNCATE_EXISTING, R, EXISTING, false, ERROR_INVALID_PARAMETER, "0123456789", true,
       true, 0},
      {"disposition 0", 0, R, EXISTING, false, ERROR_INVALID_PARAMETER, "0123456789"},
      {"disposition 6", 6, R, EXISTING, false, ERROR_INVALID_PARAMETER, "0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each row, so that a file created or emptied by one case cannot change the
    // starting state of the next.
    ScratchDir dir;
    std::string path = dir.File("f.bin");
    if (c.target == EXISTING) conf::WriteBytes(path, "0123456789");
    if (c.target == NO_FOLDER) path = dir.File("none/f.bin");
    SetLastError(STALE_ERROR);
    // ALL_SHARE matters here: the handle is still open when the bytes are read back below and must
    // not stand in the way of that.
    Handle file(Open(path, c.access, ALL_SHARE, c.disposition));
    // Saved at once, since reading the file back later makes calls of its own that may change the
    // last error.
    const DWORD error = GetLastError();
    const char* departure = "TRUNCATE_EXISTING without GENERIC_WRITE truncates";
    EXPECT_EQ(file.Valid(), Expected(c.opens, c.wineOpens, c.wineDeparts, departure));
    EXPECT_EQ(error, Expected(c.error, c.wineError, c.wineDeparts, departure));
    if (c.target != NO_FOLDER) {
      EXPECT_EQ(conf::ReadBytes(path), Expected<std::string>(c.after, "", c.wineDeparts, departure));
    }
  }
}

// A new file comes back with ARCHIVE added to what was asked, and asking for NORMAL or for nothing
// gives ARCHIVE alone. Opening or truncating an existing file ignores the attributes asked for.
TEST(Attributes, ANewFileGetsWhatItAsksForAnExistingOneKeepsItsOwn) {
  const DWORD HIDDEN = FILE_ATTRIBUTE_HIDDEN;
  const DWORD SYSTEM = FILE_ATTRIBUTE_SYSTEM;
  const DWORD READ_ONLY = FILE_ATTRIBUTE_READONLY;
  const DWORD ARCHIVE = FILE_ATTRIBUTE_ARCHIVE;
  // Wine keeps hidden and system in an extended attribute it sets after making the
  // file read-only, which a user other than root may then no longer do.
  const bool wineLosesHidden = conf::ON_WIN32 && !conf::WineAsRoot();
  const struct {
    const char* what;
    // Since 0 stands for no file, a plain existing file is written as ARCHIVE in this column.
    DWORD existing;  // attributes of the file made first; 0: no file
    DWORD disposition;
    DWORD asked;
    bool opens;
    DWORD error;
    DWORD after;
    // Not always a constant in the table: the row asking for all three attributes takes it from
    // wineLosesHidden, so its expected answer depends on the user running the test.
    bool wineDeparts = false;
    bool wineOpens = false;
    DWORD wineError = 0;
    DWORD wineAfter = 0;
  } cases[] = {
      {"new, normal", 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, true, 0, ARCHIVE},
      {"new, no attributes", 0, CREATE_NEW, 0, true, 0, ARCHIVE},
      {"new, read-only", 0, CREATE_NEW, READ_ONLY, true, 0, ARCHIVE | READ_ONLY},
      {"new, hidden", 0, CREATE_ALWAYS, HIDDEN, true, 0, ARCHIVE | HIDDEN},
      {"new, all three", 0, CREATE_NEW, READ_ONLY | HIDDEN | SYSTEM, true, 0, ARCHIVE | READ_ONLY | HIDDEN | SYSTEM,
       wineLosesHidden, true, 0, ARCHIVE | READ_ONLY},
      {"replace a plain file, read-only asked", ARCHIVE, CREATE_ALWAYS, READ_ONLY, true, ERROR_ALREADY_EXISTS,
       ARCHIVE},
      {"replace a hidden file, hidden asked", HIDDEN, CREATE_ALWAYS, HIDDEN, true, ERROR_ALREADY_EXISTS,
       ARCHIVE | HIDDEN},
      // The documented rule: replacing a hidden file without asking for hidden is refused.
      {"replace a hidden file, normal asked", HIDDEN, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, false,
       ERROR_ACCESS_DENIED, ARCHIVE | HIDDEN, true, true, ERROR_ALREADY_EXISTS, ARCHIVE | HIDDEN},
      {"replace a system file, normal asked", SYSTEM, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, false,
       ERROR_ACCESS_DENIED, ARCHIVE | SYSTEM, true, true, ERROR_ALREADY_EXISTS, ARCHIVE | SYSTEM},
      {"truncate a hidden file", HIDDEN, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, true, 0, ARCHIVE | HIDDEN},
      {"open a hidden file", HIDDEN, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, true, 0, ARCHIVE | HIDDEN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = dir.File("f.bin");
    if (c.existing != 0) {
      // Shares nothing and writes, so it would block the open under test. The enclosing block
      // closes it first.
      Handle made(Open(path, W, 0, CREATE_NEW, c.existing));
      ASSERT_TRUE(made.Valid());
    }
    SetLastError(STALE_ERROR);
    Handle file(Open(path, W, ALL_SHARE, c.disposition, c.asked));
    const DWORD error = GetLastError();
    // The disposition is enough to pick the text: the rows that can depart are the two
    // replacements by CREATE_ALWAYS and one new file made by CREATE_NEW.
    const char* departure = c.disposition == CREATE_ALWAYS
                                ? "CREATE_ALWAYS over a hidden or system file without those attributes"
                                : "a user other than root loses hidden and system on a new read-only file";
    EXPECT_EQ(file.Valid(), Expected(c.opens, c.wineOpens, c.wineDeparts, departure));
    EXPECT_EQ(error, Expected(c.error, c.wineError, c.wineDeparts, departure));
    // Asked by path after every row, refused ones included, where the file must still show the
    // attributes it was made with plus ARCHIVE.
    EXPECT_EQ(GetFileAttributesA(path.c_str()), Expected(c.after, c.wineAfter, c.wineDeparts, departure));
  }
  ScratchDir dir;
  // Masked, because a folder may carry other attribute bits as well.
  EXPECT_EQ(GetFileAttributesA(dir.Path().c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
}

// The read-only attribute: the creating handle keeps its access, later opens for
// writing, replacements and deletion are refused. Wine as root lets them through.
TEST(Attributes, ReadOnlyFilesRefuseWritingAndDeletion) {
  ScratchDir dir;
  const std::string path = dir.File("ro.bin");
  {
    Handle made(Open(path, RW, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(made.Valid());
    DWORD done = 0;
    // Besides showing that the creating handle can write, this stores the three bytes that the
    // check after the loop expects to find untouched.
    EXPECT_TRUE(WriteFile(made.Get(), "abc", 3, &done, nullptr));
    EXPECT_EQ(done, 3u);
  }
  const bool root = conf::WineAsRoot();
  const char* departure = "root writes a read-only file under Wine";
  const struct {
    const char* what;
    DWORD access;
    // The replace row asks only for reading, so its refusal comes from the disposition and not
    // from the access.
    DWORD disposition;
  } refused[] = {
      {"open for writing", W, OPEN_EXISTING},
      {"open for reading and writing", RW, OPEN_EXISTING},
      {"open-always for writing", W, OPEN_ALWAYS},
      {"truncate", W, TRUNCATE_EXISTING},
      {"replace", R, CREATE_ALWAYS},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    SetLastError(STALE_ERROR);
    Handle file(Open(path, c.access, ALL_SHARE, c.disposition));
    EXPECT_EQ(file.Valid(), Expected(false, true, root, departure));
    // Where root gets through, the last error depends on the disposition, so only a refusal has
    // one fixed error to compare.
    if (!file.Valid()) {
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
  }
  // As root the truncating and replacing rows go through and empty the file, so its bytes prove
  // something only for other users.
  if (!root) {
    EXPECT_EQ(conf::ReadBytes(path), "abc");
  }
  // The attribute concerns changes only, so an open for reading works for any user.
  Handle reader(Open(path, R, ALL_SHARE, OPEN_EXISTING));
  EXPECT_TRUE(reader.Valid());
}

// A handle that reads or writes must include FILE_SHARE_DELETE in its share value, or the name
// cannot be deleted while it is open. Sharing reading and writing is not enough.
TEST(Deletion, OpenHandlesThatDoNotShareDeletionKeepTheFile) {
  const struct {
    const char* what;
    DWORD access;
    DWORD share;
    bool deletes;
  } cases[] = {
      {"read, shared but not for deletion", R, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {"write, not shared", W, 0, false},
      {"read, shared for deletion", R, ALL_SHARE, true},
      {"no data access, not shared", 0, 0, true},  // such a handle takes no part
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = dir.File("f.bin");
    conf::WriteBytes(path, "x");
    {
      Handle held(Open(path, c.access, c.share, OPEN_EXISTING));
      ASSERT_TRUE(held.Valid());
      SetLastError(STALE_ERROR);
      EXPECT_EQ(DeleteFileA(path.c_str()) != 0, c.deletes);
      // Unlike a successful open, a successful deletion leaves the last error alone, so
      // STALE_ERROR has to survive it.
      EXPECT_EQ(GetLastError(), c.deletes ? STALE_ERROR : ERROR_SHARING_VIOLATION);
    }
    // Looked at only after the held handle has closed, since on Win32 the name of a deleted file
    // can linger until its last handle goes.
    EXPECT_EQ(GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES, c.deletes);
  }
}

TEST(Deletion, MissingFilesFoldersAndReadOnlyFiles) {
  ScratchDir dir;
  // The handle that creates it closes at once. Left open without shared deletion, it would turn
  // the expected ERROR_ACCESS_DENIED into a sharing violation.
  const std::string readOnly = dir.File("ro.bin");
  { Handle made(Open(readOnly, W, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY)); }
  const struct {
    const char* what;
    // Owns its text, because dir.File returns temporary strings that a plain pointer would
    // outlive.
    std::string path;
    // Tells how far the path resolved: a missing last name gives ERROR_FILE_NOT_FOUND, while a
    // missing folder before it, or an empty name, gives ERROR_PATH_NOT_FOUND.
    DWORD error;
    bool wineDeparts;
  } cases[] = {
      {"missing file", dir.File("none.bin"), ERROR_FILE_NOT_FOUND, false},
      {"missing folder", dir.File("none/f.bin"), ERROR_PATH_NOT_FOUND, false},
      {"a folder", dir.Path(), ERROR_ACCESS_DENIED, false},
      {"empty name", "", ERROR_PATH_NOT_FOUND, false},
      {"read-only file", readOnly, ERROR_ACCESS_DENIED, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(STALE_ERROR);
    const bool deleted = DeleteFileA(c.path.c_str()) != 0;
    EXPECT_EQ(deleted, Expected(false, true, c.wineDeparts, "root deletes a read-only file under Wine"));
    if (!deleted) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

// Names: either slash separates, names of up to MAX_PATH characters work, longer ones
// give 206, and the usual missing-file and folder errors.
TEST(Paths, SeparatorsLengthsAndBadNames) {
  ScratchDir dir;
  {
    Handle made(Open(dir.Path() + "\\back.bin", W, 0, CREATE_NEW));
    ASSERT_TRUE(made.Valid());
  }
  EXPECT_NE(GetFileAttributesA(dir.File("back.bin").c_str()), INVALID_FILE_ATTRIBUTES);
  {
    // CREATE_NEW serves as the proof: it can fail with ERROR_FILE_EXISTS only if this spelling
    // reaches the file made with the backslash.
    Handle same(Open(dir.File("back.bin"), W, 0, CREATE_NEW));
    EXPECT_FALSE(same.Valid()) << "one file, whichever slash names it";
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  }
  EXPECT_TRUE(DeleteFileA((dir.Path() + "\\back.bin").c_str()));

  // A folder whose names run to the wanted total length; components stay short.
  auto pathOfLength = [&](size_t total) {
    std::string path = dir.Path() + "/";
    // Each round adds 91 characters, 90 for the name and one slash, and leaves between 10 and 100
    // for the last name. With a 30-character start and a total of 260, 230 remain, then 139, then
    // 48. The total must exceed the length of the start, because the subtraction is unsigned.
    while (total - path.size() > 100) {
      path += std::string(90, 'd');
      std::error_code ignored;
      // Later totals walk through the same folders again, so finding one already there is fine.
      // The error_code form keeps a failure from throwing, and the opens below would show it for
      // names that fit.
      std::filesystem::create_directory(path, ignored);
      path += "/";
    }
    return path + std::string(total - path.size(), 'n');
  };
  // With MAX_PATH at 260 these are 259, 260, 261 and 300 characters, one step on either side of
  // the limit and one well past it.
  for (size_t total : {size_t{MAX_PATH - 1}, size_t{MAX_PATH}, size_t{MAX_PATH + 1}, size_t{MAX_PATH + 40}}) {
    SCOPED_TRACE(testing::Message() << total << " characters");
    const std::string path = pathOfLength(total);
    // Exactly 260 characters still fit: no place is set aside for a terminating zero.
    const bool fits = total <= MAX_PATH;
    // Success leaves 0 and not ERROR_ALREADY_EXISTS, although the disposition is CREATE_ALWAYS,
    // because each length names a file of its own.
    const DWORD error = fits ? 0 : ERROR_FILENAME_EXCED_RANGE;
    SetLastError(STALE_ERROR);
    { Handle made(Open(path, W, 0, CREATE_ALWAYS)); EXPECT_EQ(made.Valid(), fits); }
    EXPECT_EQ(GetLastError(), error);
    { Handle opened(Open(path, R, 0, OPEN_EXISTING)); EXPECT_EQ(opened.Valid(), fits); }
    EXPECT_EQ(GetLastError(), error);
    // Planted once for two calls: neither a successful attribute query nor a successful deletion
    // touches the last error, so it has to outlast both.
    SetLastError(STALE_ERROR);
    EXPECT_EQ(GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES, fits);
    EXPECT_EQ(GetLastError(), fits ? STALE_ERROR : ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(DeleteFileA(path.c_str()) != 0, fits);
    EXPECT_EQ(GetLastError(), fits ? STALE_ERROR : ERROR_FILENAME_EXCED_RANGE);
  }

  // Needed by the last row below, which uses this file as if it were a folder.
  conf::WriteBytes(dir.File("plain.bin"), "x");
  const struct {
    const char* what;
    const char* path;  // null: the folder itself
    DWORD access;
    DWORD error;
  } bad[] = {
      {"empty name", "", R, ERROR_PATH_NOT_FOUND},
      {"a folder for reading", nullptr, R, ERROR_ACCESS_DENIED},
      {"a folder for writing", nullptr, W, ERROR_ACCESS_DENIED},
      {"a file used as a folder", "plain.bin/x", R, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    // An empty name is passed on as it is. Joined to the scratch folder it would no longer be an
    // empty path.
    const std::string path = c.path == nullptr ? dir.Path() : (c.path[0] ? dir.File(c.path) : "");
    SetLastError(STALE_ERROR);
    Handle file(Open(path, c.access, ALL_SHARE, OPEN_EXISTING));
    EXPECT_FALSE(file.Valid());
    EXPECT_EQ(GetLastError(), c.error);
  }
  SetLastError(STALE_ERROR);
  // Called directly, because a null name cannot travel inside a std::string.
  EXPECT_EQ(CreateFileA(nullptr, R, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA(""), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA(nullptr), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(DeleteFileA(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// SetFilePointer with and without a high part, from each origin, on a 10-byte file.
TEST(Pointers, MovesFailuresAndThePositionAfterEach) {
  ScratchDir dir;
  const std::string path = dir.File("f.bin");
  conf::WriteBytes(path, "0123456789");
  Handle file(Open(path, R, ALL_SHARE, OPEN_EXISTING));
  ASSERT_TRUE(file.Valid());
  const DWORD FAILS = INVALID_SET_FILE_POINTER;
  // The steps form a chain, each starting where the one before left the pointer: 4, then 3 further
  // is 7, then 2 before the end is 8. From there -9 would give -1, so it fails and the pointer
  // stays at 8. The step past 2^32 - 1 must stay last, since the position after it differs under
  // Wine.
  const struct {
    LONG distance;
    DWORD method;
    DWORD result;
    DWORD error;
    // The full 64-bit position. A failed step repeats the value of the step before, which checks
    // that failure moves nothing.
    uint64_t after;
    bool wineDeparts = false;
    DWORD wineResult = 0;
    uint64_t wineAfter = 0;
  } steps[] = {
      {4, FILE_BEGIN, 4, STALE_ERROR, 4},
      {3, FILE_CURRENT, 7, STALE_ERROR, 7},
      {-2, FILE_END, 8, STALE_ERROR, 8},
      {-9, FILE_CURRENT, FAILS, ERROR_NEGATIVE_SEEK, 8},
      {-1, FILE_BEGIN, FAILS, ERROR_NEGATIVE_SEEK, 8},
      {-11, FILE_END, FAILS, ERROR_NEGATIVE_SEEK, 8},
      {1, 3, FAILS, ERROR_INVALID_PARAMETER, 8},
      {0, FILE_END, 10, STALE_ERROR, 10},
      {100, FILE_BEGIN, 100, STALE_ERROR, 100},
      {0x7FFFFFFF, FILE_BEGIN, 0x7FFFFFFFu, STALE_ERROR, 0x7FFFFFFFu},
      {0x7FFFFFFF, FILE_CURRENT, 0xFFFFFFFEu, STALE_ERROR, 0xFFFFFFFEu},
      // Without a high part the new position must fit in 32 bits; Wine moves to 2^32.
      {2, FILE_CURRENT, FAILS, ERROR_INVALID_PARAMETER, 0xFFFFFFFEu, true, 0, 0x100000000u},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message() << s.distance << " by method " << s.method);
    const char* departure = "SetFilePointer without a high part past 2^32 - 1";
    SetLastError(STALE_ERROR);
    EXPECT_EQ(SetFilePointer(file.Get(), s.distance, nullptr, s.method),
              Expected(s.result, s.wineResult, s.wineDeparts, departure));
    EXPECT_EQ(GetLastError(), Expected(s.error, DWORD{STALE_ERROR}, s.wineDeparts, departure));
    LONG high = 0;
    // Moving by 0 from the current position only reads it. The high part is needed because the
    // chain can end at 2^32, whose low half is 0.
    const DWORD low = SetFilePointer(file.Get(), 0, &high, FILE_CURRENT);
    // Going through uint32_t first keeps a negative high part from spreading its sign over the
    // upper bits.
    EXPECT_EQ((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low,
              Expected(s.after, s.wineAfter, s.wineDeparts, departure));
  }
  LONG high = 1;
  // The distance is 2^32 + 16. The low half comes back as the result and the high half through the
  // pointer.
  EXPECT_EQ(SetFilePointer(file.Get(), 16, &high, FILE_BEGIN), 16u);
  EXPECT_EQ(high, 1);
  high = -1;  // -1 as a 64-bit distance
  EXPECT_EQ(SetFilePointer(file.Get(), -1, &high, FILE_END), 9u);
  // The variable is both input and output: the upper half of the distance, -1, is overwritten by
  // the upper half of the new position, 9.
  EXPECT_EQ(high, 0);
  // A position whose low part is the failure value: success told apart by error 0.
  high = 0;
  SetLastError(STALE_ERROR);
  // With a high part given, the low part counts as unsigned, so this moves to 0xFFFFFFFF and not
  // to -1.
  EXPECT_EQ(SetFilePointer(file.Get(), -1, &high, FILE_BEGIN), FAILS);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(high, 0);
  high = -1;
  // High -1 with low 0 is a distance of -2^32, which from the start of the file is a negative
  // position.
  EXPECT_EQ(SetFilePointer(file.Get(), 0, &high, FILE_BEGIN), FAILS);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
}

TEST(Sizes, ReadsAtTheEndAndWritesPastIt) {
  ScratchDir dir;
  const std::string path = dir.File("f.bin");
  conf::WriteBytes(path, "0123456789");
  Handle file(Open(path, RW, 0, OPEN_EXISTING));
  ASSERT_TRUE(file.Valid());
  char buffer[128];
  DWORD done = 99;
  EXPECT_TRUE(ReadFile(file.Get(), buffer, 4, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "0123");
  // Reads and writes share one file pointer: the read of 4 bytes left it at 4, so this replaces
  // "45" and leaves it at 6, where the next read finds "6789".
  EXPECT_TRUE(WriteFile(file.Get(), "ab", 2, &done, nullptr));
  EXPECT_EQ(done, 2u);
  EXPECT_TRUE(ReadFile(file.Get(), buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "6789") << "a short read at the end succeeds";
  EXPECT_TRUE(ReadFile(file.Get(), buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(done, 0u) << "a read at the end gives 0 bytes and succeeds";
  EXPECT_TRUE(ReadFile(file.Get(), buffer, 0, nullptr, nullptr)) << "no count asked for";

  // A write past the end extends the file; the gap reads as zeros.
  EXPECT_EQ(SetFilePointer(file.Get(), 100, nullptr, FILE_BEGIN), 100u);
  // Moving the pointer to 100 has not lengthened the file, so there is nothing to read here. The
  // pointer stays put, and the write below lands at 100 and makes the size 101.
  EXPECT_TRUE(ReadFile(file.Get(), buffer, 4, &done, nullptr));
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(WriteFile(file.Get(), "Z", 1, &done, nullptr));
  EXPECT_EQ(SetFilePointer(file.Get(), 0, nullptr, FILE_END), 101u);
  EXPECT_EQ(SetFilePointer(file.Get(), 10, nullptr, FILE_BEGIN), 10u);
  EXPECT_TRUE(ReadFile(file.Get(), buffer, sizeof buffer, &done, nullptr));
  // From 10 to the end at 101 there are 91 bytes, 90 of gap and the "Z". This must hold before the
  // comparison below takes 91 bytes from the buffer.
  ASSERT_EQ(done, 91u);
  EXPECT_EQ(std::string(buffer, 91), std::string(90, '\0') + "Z");
}

TEST(AccessErrors, HandlesWithoutTheAccessNullBuffersAndHandlesThatAreNone) {
  ScratchDir dir;
  const std::string path = dir.File("f.bin");
  conf::WriteBytes(path, "0123456789");
  Handle reader(Open(path, R, ALL_SHARE, OPEN_EXISTING));
  // Can be open beside the reader only because both share everything.
  Handle writer(Open(path, W, ALL_SHARE, OPEN_EXISTING));
  ASSERT_TRUE(reader.Valid());
  ASSERT_TRUE(writer.Valid());
  char buffer[8];
  DWORD done = 99;
  EXPECT_FALSE(WriteFile(reader.Get(), "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A refused call still sets the count, which was 99 before.
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(ReadFile(writer.Get(), buffer, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Null buffers are refused before anything moves, at the end of the file too.
  EXPECT_EQ(SetFilePointer(reader.Get(), 0, nullptr, FILE_END), 10u);
  // At the end of the file an ordinary read succeeds with 0 bytes, so this failure shows that the
  // buffer is looked at first. Reading and writing report a null buffer with different errors.
  EXPECT_FALSE(ReadFile(reader.Get(), nullptr, 3, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
  EXPECT_FALSE(WriteFile(writer.Get(), nullptr, 3, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  EXPECT_EQ(conf::ReadBytes(path), "0123456789");

  // Held as a plain HANDLE because it is closed by hand below. A Handle object would close the
  // same value again at the end of its scope.
  HANDLE closed = Open(path, R, ALL_SHARE, OPEN_EXISTING);
  ASSERT_NE(closed, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(closed));
  int local = 0;
  const struct {
    const char* what;
    HANDLE handle;
    bool closes;  // CloseHandle's own answer is asked too (a closed handle's value may
                  // name something else by then on Win32; -1 is the process itself)
  } none[] = {
      {"null", nullptr, true},
      {"the invalid value", INVALID_HANDLE_VALUE, false},
      {"an address that is no handle", reinterpret_cast<HANDLE>(&local), true},
      {"a closed handle", closed, false},
  };
  for (const auto& c : none) {
    SCOPED_TRACE(c.what);
    // Planted again before each call, since all of them should give the same error and one left by
    // the call before would hide a call that sets none.
    SetLastError(STALE_ERROR);
    EXPECT_FALSE(ReadFile(c.handle, buffer, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(STALE_ERROR);
    EXPECT_FALSE(WriteFile(c.handle, "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(STALE_ERROR);
    EXPECT_EQ(SetFilePointer(c.handle, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    if (c.closes) {
      SetLastError(STALE_ERROR);
      EXPECT_FALSE(CloseHandle(c.handle));
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
  }
  // The invalid value is also the current process's own pseudo handle: closing it
  // succeeds and does nothing.
  EXPECT_TRUE(CloseHandle(INVALID_HANDLE_VALUE));
}

}  // namespace
