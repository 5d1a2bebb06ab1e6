// The configuration store on a Windows file system: text files with CR LF on
// disk, the attributes that a gather skips, and lock files that cannot be
// made.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/platform.h"
#include "platform/whole_files.h"
#include "store/name_rule.h"
#include "store/records.h"
#include "support/fixtures.h"
#include "testing/fault_env.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"
#include "windows/win_helpers.h"

namespace vader {
namespace {

using testing::FaultEnv;
using testing::make_junction;
using testing::make_long_directory;
using testing::ScratchDir;

// A configuration record that owns its drives.
struct Record {
  Record(const char* stype, const char* sserver, const char* lsu) {
    copy_text(rec.stype, stype);
    copy_text(rec.sserver, sserver);
    copy_text(rec.LSU, lsu);
  }
  ~Record() { free_tdlist(rec.drives); }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  void add(const char* path, const char* id, const char* description, int32_t tdstate,
           int32_t sequence) {
    transferdrive* d = store::new_transferdrive();
    copy_text(d->path, path);
    copy_text(d->id, id);
    copy_text(d->description, description);
    d->tdstate = tdstate;
    d->sequence = sequence;
    transferdrive** link = &rec.drives;
    while (*link != nullptr) link = &(*link)->next;
    *link = d;
    ++rec.tdlist;
  }
  transferdrive_config rec{};
};

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void expect_same(const transferdrive_config& a, const transferdrive_config& b) {
  EXPECT_STREQ(a.stype, b.stype);
  EXPECT_STREQ(a.sserver, b.sserver);
  EXPECT_STREQ(a.LSU, b.LSU);
  EXPECT_EQ(a.mode, b.mode);
  EXPECT_EQ(a.operation, b.operation);
  EXPECT_EQ(a.state, b.state);
  EXPECT_EQ(a.networkop, b.networkop);
  EXPECT_EQ(a.localcachemode, b.localcachemode);
  EXPECT_EQ(a.tdlist, b.tdlist);
  const transferdrive* x = a.drives;
  const transferdrive* y = b.drives;
  for (; x != nullptr && y != nullptr; x = x->next, y = y->next) {
    EXPECT_STREQ(x->path, y->path);
    EXPECT_STREQ(x->id, y->id);
    EXPECT_STREQ(x->description, y->description);
    EXPECT_EQ(x->tdstate, y->tdstate);
    EXPECT_EQ(x->sequence, y->sequence);
  }
  EXPECT_EQ(x, nullptr);
  EXPECT_EQ(y, nullptr);
}

constexpr char kConfigText[] =
    "TDC:stype=amazon_raw\n"
    "TDC:sserver=srv\n"
    "TDC:LSU=lsu\n"
    "TDC:mode=1\n"
    "TDC:operation=2\n"
    "TDC:state=3\n"
    "TDC:networkop=4\n"
    "TDC:localcachemode=1\n"
    "TDC:tdlist=2\n"
    "TDC:id={0123ABCD-0000-1111-2222-333344445555}\n"
    "TDC:path=C:\\drives\\one\n"
    "TDC:tdstate=1\n"
    "TDC:sequence=0\n"
    "TDC:description=first\n"
    "TDC:id=NULL\n"
    "TDC:path=D:\\two\\\n"
    "TDC:tdstate=0\n"
    "TDC:sequence=-7\n"
    "TDC:description=second, with = sign\n";

void fill(Record* r) {
  r->rec.mode = 1;
  r->rec.operation = 2;
  r->rec.state = 3;
  r->rec.networkop = 4;
  r->rec.localcachemode = 1;
  r->add("C:\\drives\\one", "{0123ABCD-0000-1111-2222-333344445555}", "first", 1, 0);
  r->add("D:\\two\\", "NULL", "second, with = sign", 0, -7);
}

TEST(WindowsStore, ConfigurationFileIsCrLfOnDiskAndReadsBackTheSame) {
  ScratchDir dir;
  Record sent("amazon_raw", "srv", "lsu");
  fill(&sent);
  tderrmsg err{};
  ASSERT_EQ(write_td_config_file_from_var("amazon_raw", "srv", "lsu", dir.path().c_str(), &sent.rec,
                                          &err),
            0);
  EXPECT_EQ(dir.read("td_srv_lsu"), crlf(kConfigText));
  // Only the file itself is left: no lock file, no temporary file.
  EXPECT_EQ(dir.list(), std::vector<std::string>{"td_srv_lsu"});

  Record back("", "", "");
  ASSERT_EQ(read_td_config_file_to_var(dir.file("td_srv_lsu").c_str(), &back.rec, &err), 0);
  expect_same(sent.rec, back.rec);

  // A file that an editor saved with CR LF, and one with bare line feeds, are
  // the same configuration.
  for (const std::string& text : {crlf(kConfigText), std::string(kConfigText)}) {
    dir.write("td_srv_edited", text);
    Record edited("", "", "");
    ASSERT_EQ(read_td_config_file_to_var(dir.file("td_srv_edited").c_str(), &edited.rec, &err), 0);
    expect_same(sent.rec, edited.rec);
  }
}

TEST(WindowsStore, IdFilesAreTextFilesToo) {
  ScratchDir dir;
  ASSERT_TRUE(CreateDirectoryA(dir.file("drive").c_str(), nullptr));
  Record r("amazon_raw", "srv", "lsu");
  r.add(dir.file("drive").c_str(), "NULL", "d", 0, 0);
  char message[256] = "";
  ASSERT_EQ(validate_transfer_drives(&r.rec, message, sizeof message), 0) << message;
  const std::string id = r.rec.drives->id;
  ASSERT_EQ(id.size(), 38u);
  EXPECT_EQ(dir.read("drive\\td_id"), id + "\r\nsrv\r\nlsu\r\n");
  // Known now: its ID file's first line, CR LF and all, matches.
  r.rec.drives->id_created = 0;
  EXPECT_EQ(validate_transfer_drives(&r.rec, message, sizeof message), 0) << message;

  // Another owner's ID file, saved with CR LF: the mismatch message holds its
  // first line as the text-mode reader sees it, ending in a line feed only.
  dir.write("drive\\td_id", "{OTHER}\r\nsrv2\r\nlsu2\r\n");
  EXPECT_EQ(validate_transfer_drives(&r.rec, message, sizeof message),
            static_cast<int32_t>(kStatusInvalidArgument));
  EXPECT_EQ(std::string(message), "Transfer Drive ID for path [" + dir.file("drive") +
                                      "] mismatch [{OTHER}\n " + id + "]");
}

// The names in a directory, "." and ".." left out.
std::vector<std::string> names_in(const std::string& dir) {
  platform::Env& env = platform::default_env();
  platform::DirHandle handle;
  if (env.open_dir(dir, &handle) != 0) return {"(unopened)"};
  std::vector<platform::DirEntry> entries;
  const int err = env.list_dir(handle, &entries);
  env.close_dir(handle);
  std::vector<std::string> names;
  if (err != 0) return {"(unlisted)"};
  for (const platform::DirEntry& e : entries) {
    if (e.name != "." && e.name != "..") names.push_back(e.name);
  }
  return names;
}

// The longest ID file name that the store forms, 255 characters, lies in a
// directory whose temporary files pass the 259 characters of the 8-bit
// calls: it is created, checked and removed like any other.
TEST(WindowsStore, IdFileOf255CharactersIsCreatedCheckedAndRemoved) {
  ScratchDir dir;
  const std::string drive = dir.file(std::string(249 - dir.path().size() - 1, 'p'));
  ASSERT_EQ(drive.size(), 249u);
  ASSERT_TRUE(make_long_directory(drive));
  const std::string id_file = drive + "\\td_id";
  ASSERT_EQ(id_file.size(), 255u);

  Record r("t", "srv", "lsu");
  r.add(drive.c_str(), "NULL", "d", 0, 0);
  char message[256] = "";
  ASSERT_EQ(validate_transfer_drives(&r.rec, message, sizeof message), 0) << message;
  const std::string id = r.rec.drives->id;
  std::string text;
  ASSERT_EQ(platform::read_file(id_file, &text, platform::default_env()), 0);
  EXPECT_EQ(text, id + "\nsrv\nlsu\n");
  EXPECT_EQ(names_in(drive), std::vector<std::string>{"td_id"});
  r.rec.drives->id_created = 0;
  EXPECT_EQ(validate_transfer_drives(&r.rec, message, sizeof message), 0) << message;

  tderrmsg err{};
  ASSERT_EQ(write_td_config_file_from_var("t", "srv", "lsu", dir.path().c_str(), &r.rec, &err), 0)
      << err.message;
  const std::string removal =
      "name=TDC:TDconfigremove,description=d,type=string,value=t|srv|lsu,fixed=n;";
  ASSERT_EQ(remove_transfer_drive_config(removal.c_str(), dir.path().c_str(), &err), 0)
      << err.message;
  EXPECT_TRUE(names_in(drive).empty());
  EXPECT_FALSE(dir.exists("td_srv_lsu"));
}

TEST(WindowsStore, NamesThatWindowsReadsOtherwiseAreRefused) {
  ScratchDir dir;
  Record r("t", "srv", "lsu");
  struct Case {
    const char* sserver;
    const char* lsu;
    const char* part;  // as the message names it
    const char* bad;
  } cases[] = {
      {"a:b", "lsu", "storage server", "a:b"},  // the data stream "b_lsu" of "td_a"
      {"srv", "x:y", "LSU", "x:y"},
      {"srv", "lsu.", "LSU", "lsu."},  // would be "td_srv_lsu"
      {"srv", "lsu ", "LSU", "lsu "},
      {"s*", "lsu", "storage server", "s*"},
      {"srv", "l?u", "LSU", "l?u"},
      {"<s>", "lsu", "storage server", "<s>"},
      {"srv", "a|b", "LSU", "a|b"},
      {"srv", "q\"q", "LSU", "q\"q"},
      {"srv", "tab\t", "LSU", "tab\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sserver) + " / " + c.lsu);
    tderrmsg err{};
    // Names that keep the name rule (a colon, a dot) are refused as file
    // names; the others by the rule first (2060031), by writers only.
    const bool rule = store::keeps_name_rule(c.bad);
    EXPECT_EQ(
        write_td_config_file_from_var("t", c.sserver, c.lsu, dir.path().c_str(), &r.rec, &err),
        static_cast<int32_t>(rule ? kStatusInvalidArgument : kStatusOutOfSpace));
    if (rule) {
      EXPECT_EQ(std::string(err.message), std::string("write_config_file_from_var: Invalid ") +
                                              c.part + " name [" + c.bad + "]");
    }
    Record back("", "", "");
    EXPECT_EQ(
        read_td_config_file_to_var("t", c.sserver, c.lsu, dir.path().c_str(), &back.rec, &err),
        static_cast<int32_t>(kStatusInvalidArgument));
  }
  EXPECT_TRUE(dir.list().empty());

  // Dots inside a name, and a leading one, are the name's own.
  tderrmsg err{};
  ASSERT_EQ(write_td_config_file_from_var("t", ".s.v", "l.s.d", dir.path().c_str(), &r.rec, &err),
            0)
      << err.message;
  EXPECT_EQ(dir.list(), std::vector<std::string>{"td_.s.v_l.s.d"});
}

TEST(WindowsStore, GatherSkipsReparsePointsDirectoriesDevicesTemporaryAndOfflineFiles) {
  ScratchDir dir;
  ScratchDir elsewhere;
  struct Skipped {
    const char* lsu;
    uint32_t attribute;
  } skipped[] = {
      {"reparse", platform::kReparsePoint}, {"directory", platform::kDirectory},
      {"device", platform::kDevice},        {"temporary", platform::kTemporary},
      {"offline", platform::kOffline},
  };
  tderrmsg err{};
  // Each name is a configuration file that would be gathered but for its
  // attribute; "plain" and "hidden" (an attribute that is not skipped) are.
  for (const char* lsu :
       {"plain", "hidden", "reparse", "directory", "device", "temporary", "offline"}) {
    Record r("t", "srv", lsu);
    ASSERT_EQ(write_td_config_file_from_var("t", "srv", lsu, dir.path().c_str(), &r.rec, &err), 0);
  }
  ASSERT_TRUE(SetFileAttributesA(dir.file("td_srv_hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));

  // Real attributes where the file system keeps them; the others are added
  // to the listing, by name.
  std::map<std::string, uint32_t> overlay;
  for (const Skipped& s : skipped) {
    const std::string name = std::string("td_srv_") + s.lsu;
    SetFileAttributesA(dir.file(name).c_str(), s.attribute);
    bool real = (GetFileAttributesA(dir.file(name).c_str()) & s.attribute) != 0;
    if (!real) overlay[name] = s.attribute;
    std::cout << "[          ] " << name << ": "
              << (real ? "attribute set on disk" : "attribute added to the listing") << "\n";
  }
  // Real directories and junctions whose names begin with "td_".
  ASSERT_TRUE(CreateDirectoryA(dir.file("td_srv_realdir").c_str(), nullptr));
  bool junction = make_junction(dir.file("td_srv_junction"), elsewhere.path());
  std::cout << "[          ] junction: " << (junction ? "made" : "not supported here") << "\n";

  char text[10240] = "";
  {
    FaultEnv env;
    env.on_list = [&overlay](std::vector<platform::DirEntry>* entries) {
      for (platform::DirEntry& e : *entries) {
        auto it = overlay.find(e.name);
        if (it != overlay.end()) e.attributes |= it->second;
      }
    };
    platform::ScopedEnv scoped(&env);
    ASSERT_EQ(read_td_config_files_to_buf(text, sizeof text, "srv", dir.path().c_str(), &err), 0);
  }
  const std::string blob = text;
  EXPECT_NE(blob.find("value=plain,"), std::string::npos) << blob;
  EXPECT_NE(blob.find("value=hidden,"), std::string::npos) << blob;
  for (const Skipped& s : skipped) {
    EXPECT_EQ(blob.find(std::string("value=") + s.lsu + ","), std::string::npos) << s.lsu;
  }
  // Two configurations of nine entries each, nothing for the directories.
  size_t entries = 0;
  for (size_t at = blob.find("name="); at != std::string::npos; at = blob.find("name=", at + 1)) {
    ++entries;
  }
  EXPECT_EQ(entries, 18u);
  for (const Skipped& s : skipped) {
    SetFileAttributesA(dir.file(std::string("td_srv_") + s.lsu).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST(WindowsStore, LockInAMissingDirectoryFailsWithTheRuntimeErrorNumber) {
  ScratchDir dir;
  const std::string missing = dir.file("absent");
  const std::string lock = missing + "\\td_srv_lsu_tdlock";
  Record r("t", "srv", "lsu");
  tderrmsg err{};
  EXPECT_EQ(write_td_config_file_from_var("t", "srv", "lsu", missing.c_str(), &r.rec, &err),
            ENOENT);
  EXPECT_EQ(std::string(err.message),
            "write_config_file_from_var: Accquire File lock [" + lock + "] failed with error [2] ");

  tderrmsg err2{};
  Record back("untouched", "", "");
  back.rec.tdlist = 5;
  EXPECT_EQ(read_td_config_file_to_var("t", "srv", "lsu", missing.c_str(), &back.rec, &err2),
            ENOENT);
  EXPECT_EQ(std::string(err2.message),
            "read_config_file_to_var: Accquire File lock [" + lock + "] failed with error [2] ");
  EXPECT_STREQ(back.rec.stype, "untouched");
  EXPECT_EQ(back.rec.tdlist, 5);
  EXPECT_FALSE(dir.exists("absent"));
}

}  // namespace
}  // namespace vader
