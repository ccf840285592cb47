// The file system over a flash in memory: format, rebuild, files, directories, special names.
#include <gtest/gtest.h>

#include <cstring>

#include "config/sfs/test/memory_flash.h"
#include "config/sfs/test/sfs_helpers.h"
#include "platform/storage/storage.h"
#include "tests/support/test_host.h"

namespace {

using namespace sfstest;

// What readFile gives when open fails with errno 2, the number these tests expect for a missing
// file.
const std::string kAbsentText = "<errno 2>";

// Each test gets its own chip filled with 0xFF, so the mount in SetUp formats it and the test
// starts with an empty root directory.
class SfsVolume : public ::testing::Test {
protected:
    void SetUp() override {
        boot();
        v = mountOn(chip);
        ASSERT_TRUE(v);
    }
    // Drops the volume before mounting again, so what a test reads afterwards was rebuilt from the
    // chip's bytes and not kept in memory.
    void remount() {
        v.reset();
        v = mountOn(chip);
        ASSERT_TRUE(v);
    }
    // Returns 0 or the errno of the failed open. With SFS_O_CREAT the file or directory it made
    // stays behind, and several tests use it just for that.
    int openErr(const char* path, int flags, int mode = 0) {
        sfs::Handle h;
        if (v->open(path, flags, mode, &h) == 0) {
            v->close(&h);
            return 0;
        }
        return errno;
    }
    // Declared before the volume, so it is destroyed after it: the volume's flash keeps a
    // reference to this chip.
    FlashChip chip;
    std::unique_ptr<sfs::Volume> v;
};

TEST_F(SfsVolume, FormatWritesHeadersAndTheRoot) {
    const uint8_t header0[] = {'S', 'F', 'S', '1', '.', '0', 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(memcmp(chip.bytes.data(), header0, sizeof header0), 0);
    // The sector header takes the first page, so the first record, the root's, starts at 512. Its
    // name begins 20 bytes into the record.
    EXPECT_EQ(memcmp(chip.bytes.data() + 512, "SFFSFILE", 8), 0);
    EXPECT_EQ(chip.bytes[512 + 20], '/');
    // The second sector is the scratch sector and stays erased.
    for (size_t i = 65536; i < 2 * 65536; ++i) ASSERT_EQ(chip.bytes[i], 0xFF) << i;
}

TEST_F(SfsVolume, FilesSurviveARebuild) {
    ASSERT_EQ(writeFile(*v, "/dm", pattern(5000, 1)), 0);
    ASSERT_EQ(writeFile(*v, "/notes", "hello"), 0);
    // This request is accepted without an open file, hence the null handle.
    ASSERT_EQ(v->ioctl(nullptr, SFS_FIOERASESTORE, 0), 0);
    sfs::Handle h;
    // Making a directory by ioctl goes through an open handle, here the root's. The path it takes
    // may start with the device name "/sfs", which the paths given to open do not have here.
    ASSERT_EQ(v->open("/", SFS_O_RDONLY, 0, &h), 0);
    ASSERT_EQ(v->ioctl(&h, SFS_FIOMKDIR, reinterpret_cast<intptr_t>("/sfs/etc")), 0);
    v->close(&h);
    ASSERT_EQ(writeFile(*v, "/etc/hosts", "card"), 0);
    remount();
    EXPECT_TRUE(readFile(*v, "/dm") == pattern(5000, 1));
    // A path without the leading slash must find the same file.
    EXPECT_EQ(readFile(*v, "notes"), "hello");
    EXPECT_EQ(readFile(*v, "/etc/hosts"), "card");
}

TEST_F(SfsVolume, OpenAndCreateCases) {
    ASSERT_EQ(writeFile(*v, "/ro", "locked"), 0);
    sfs::Handle h;
    ASSERT_EQ(v->open("/ro", SFS_O_RDONLY, 0, &h), 0);
    // The attribute can be set through a handle opened for reading. From then on an open for
    // writing is refused, which the rows below rely on.
    ASSERT_EQ(v->ioctl(&h, SFS_FIOATTRIBSET, SFS_ATTR_READ_ONLY), 0);
    v->close(&h);
    ASSERT_EQ(v->ioctl(nullptr, SFS_FIOERASESTORE, 0), 0);
    ASSERT_EQ(openErr("/d", SFS_O_RDONLY | SFS_O_CREAT, SFS_MODE_DIR), 0);
    struct Row {
        const char* name;
        const char* path;
        int flags;
        int mode;
        int err;
    };
    // The rows keep pointers into these strings, so both must live as long as the table.
    const std::string name60 = "/" + std::string(60, 'x');
    const std::string name61 = "/" + std::string(61, 'y');
    // The rows run in order on one volume and build on "/ro" and "/d" from above. Names of 60 and
    // 61 characters stand on either side of the limit.
    const Row rows[] = {
        {"missing without O_CREAT", "/none", SFS_O_RDONLY, 0, S_sfs_NO_SUCH_FILE},
        {"parent missing", "/nodir/file", SFS_O_WRONLY | SFS_O_CREAT, 0, S_sfs_INVALID},
        {"parent is a file", "/ro/file", SFS_O_WRONLY | SFS_O_CREAT, 0, S_sfs_INVALID},
        {"name of 60 characters", name60.c_str(), SFS_O_WRONLY | SFS_O_CREAT, 0, 0},
        {"name of 61 characters", name61.c_str(), SFS_O_WRONLY | SFS_O_CREAT, 0, S_sfs_NAME_TOO_LONG},
        {"read-only file for writing", "/ro", SFS_O_RDWR, 0, S_sfs_WRITE_PROTECTED},
        {"read-only file for reading", "/ro", SFS_O_RDONLY, 0, 0},
        {"directory for writing", "/d", SFS_O_WRONLY, 0, S_sfs_WRITE_PROTECTED},
        {"file in a directory", "/d/f", SFS_O_WRONLY | SFS_O_CREAT, 0, 0},
    };
    for (const Row& r : rows) EXPECT_EQ(openErr(r.path, r.flags, r.mode), r.err) << r.name;
    // The open for reading succeeds, so the failure has to come from the write itself.
    EXPECT_EQ(writeFile(*v, "/ro", "x", SFS_O_RDONLY), -1);
    // The long name and the read-only mark must be stored on flash, not only in the open volume.
    remount();
    EXPECT_EQ(openErr(name60.c_str(), SFS_O_RDONLY), 0);
    EXPECT_EQ(openErr("/ro", SFS_O_WRONLY), S_sfs_WRITE_PROTECTED);
    EXPECT_EQ(readFile(*v, "/ro"), "locked");
}

// Tries 40 files, more than the table can take, and counts those that worked. Files of one byte
// keep the sector from filling up first.
TEST_F(SfsVolume, TheInodeTableRunsOut) {
    int made = 0;
    for (int i = 0; i < 40; ++i)
        if (writeFile(*v, ("/f" + std::to_string(i)).c_str(), "x") == 0) ++made;
    // 26 inodes: the root, the three special ones, 22 for files.
    EXPECT_EQ(made, 22);
    EXPECT_EQ(openErr("/another", SFS_O_WRONLY | SFS_O_CREAT), S_sfs_NO_SPACE);
    // Removing one file gives back one inode, which is enough for the create that had just failed.
    ASSERT_EQ(v->remove("/f3"), 0);
    EXPECT_EQ(openErr("/another", SFS_O_WRONLY | SFS_O_CREAT), 0);
}

TEST_F(SfsVolume, TruncationCases) {
    struct Row {
        const char* name;
        std::string before;
        intptr_t length;   // -1: O_TRUNC and close without writing
        std::string after;
    };
    // The zeros are part of the expected contents, so that string is built with an explicit length
    // of 5; without it the text would end after "ab".
    const Row rows[] = {
        {"shorter", "abcdef", 3, "abc"},
        {"longer fills zeros", "ab", 5, std::string("ab\0\0\0", 5)},
        {"same length", "abc", 3, "abc"},
        {"to nothing", "abc", 0, ""},
        {"O_TRUNC and no write", "abc", -1, ""},
    };
    for (const Row& r : rows) {
        // Opens with truncation, so a row does not see what the row before left in "/t".
        ASSERT_EQ(writeFile(*v, "/t", r.before), 0) << r.name;
        sfs::Handle h;
        if (r.length < 0) {
            // Opening with SFS_O_TRUNC and closing without a write must still leave an empty file
            // on flash, not the old version.
            ASSERT_EQ(v->open("/t", SFS_O_WRONLY | SFS_O_TRUNC, 0, &h), 0);
        } else {
            ASSERT_EQ(v->open("/t", SFS_O_RDWR, 0, &h), 0);
            ASSERT_EQ(v->ioctl(&h, SFS_FIOTRUNC, r.length), 0) << r.name;
        }
        v->close(&h);
        // Reading after a new mount proves that the new length was stored and not just held by the
        // open volume.
        remount();
        EXPECT_EQ(readFile(*v, "/t"), r.after) << r.name;
    }
}

TEST_F(SfsVolume, WritesAtPositions) {
    sfs::Handle h;
    ASSERT_EQ(v->open("/p", SFS_O_RDWR | SFS_O_CREAT, 0, &h), 0);
    ASSERT_EQ(v->write(&h, "hello world", 11), 11);
    // Writing 5 bytes at 6 turns "hello world" into "hello there" and leaves the position at 11,
    // the old end.
    ASSERT_EQ(v->ioctl(&h, SFS_FIOSEEK, 6), 0);
    ASSERT_EQ(v->write(&h, "there", 5), 5);
    EXPECT_EQ(v->ioctl(&h, SFS_FIOWHERE, 0), 11);
    // Position 14 lies 3 bytes past the end at 11. The write there makes the file 15 bytes long,
    // with zeros at 11, 12 and 13.
    ASSERT_EQ(v->ioctl(&h, SFS_FIOSEEK, 14), 0);
    ASSERT_EQ(v->write(&h, "!", 1), 1);
    int left = -1;
    // From position 2 of 15 bytes, 13 are left to read.
    ASSERT_EQ(v->ioctl(&h, SFS_FIOSEEK, 2), 0);
    ASSERT_EQ(v->ioctl(&h, SFS_FIONREAD, reinterpret_cast<intptr_t>(&left)), 0);
    EXPECT_EQ(left, 13);
    SfsStat st{};
    ASSERT_EQ(v->ioctl(&h, SFS_FIOFSTATGET, reinterpret_cast<intptr_t>(&st)), 0);
    EXPECT_EQ(st.st_size, 15u);
    EXPECT_EQ(st.st_mode, unsigned(SFS_S_IFREG));
    // One byte more than the longest name, for the terminating zero.
    char name[SFS_NAME_MAX + 1];
    ASSERT_EQ(v->ioctl(&h, SFS_FIOGETNAME, reinterpret_cast<intptr_t>(name)), 0);
    EXPECT_STREQ(name, "p");
    EXPECT_EQ(v->ioctl(&h, 99, 0), -1);
    EXPECT_EQ(errno, S_sfs_NOT_SUPPORTED);
    v->close(&h);
    EXPECT_EQ(readFile(*v, "/p"), std::string("hello there\0\0\0!", 15));
}

TEST_F(SfsVolume, EraseRequestOfTheStoreChangesNothing) {
    ASSERT_EQ(writeFile(*v, "/dm", "store"), 0);
    std::vector<uint8_t> before = chip.bytes;
    // Comparing the counter as well as the bytes catches a program that would write the same
    // contents again. It also shows that opening for writing and closing, with no write between,
    // does not touch the flash.
    long ops = chip.operations;
    sfs::Handle h;
    ASSERT_EQ(v->open("/dm", SFS_O_RDWR, 0, &h), 0);
    EXPECT_EQ(v->ioctl(&h, SFS_FIOERASESTORE, 0), 0);
    v->close(&h);
    EXPECT_EQ(chip.operations, ops);
    EXPECT_TRUE(chip.bytes == before);
    EXPECT_EQ(readFile(*v, "/dm"), "store");
}

TEST_F(SfsVolume, RenameCases) {
    const std::string longName = "/" + std::string(61, 'z');
    ASSERT_EQ(writeFile(*v, "/a", "alpha"), 0);
    ASSERT_EQ(writeFile(*v, "/b", "beta"), 0);
    ASSERT_EQ(openErr("/dir", SFS_O_RDONLY | SFS_O_CREAT, SFS_MODE_DIR), 0);
    struct Row {
        const char* name;
        const char* from;
        const char* to;
        int err;
    };
    // The rows share one volume. The first five must fail without effect, since later rows open
    // "/a" again under its old name. A directory cannot move into itself because its tree would
    // then hang on nothing.
    const Row rows[] = {
        {"onto a taken name", "/a", "/b", S_sfs_FILE_EXISTS},
        {"into a missing directory", "/a", "/nodir/a", S_sfs_INVALID},
        {"name too long", "/a", longName.c_str(), S_sfs_NAME_TOO_LONG},
        {"onto a special name", "/a", "/download/mainimage", S_sfs_INVALID},
        {"a directory into itself", "/dir", "/dir/inner", S_sfs_INVALID},
        {"same directory", "/a", "/sfs/c", 0},
        {"into a directory", "/b", "/dir/b2", 0},
    };
    for (const Row& r : rows) {
        sfs::Handle h;
        ASSERT_EQ(v->open(r.from, SFS_O_RDONLY, 0, &h), 0) << r.name;
        int rc = v->ioctl(&h, SFS_FIORENAME, reinterpret_cast<intptr_t>(r.to));
        // errno can still hold the error of an earlier row after a success, so it is looked at
        // only when the call failed.
        EXPECT_EQ(rc == 0 ? 0 : errno, r.err) << r.name;
        v->close(&h);
    }
    // Both renames must be on flash: after the new mount the contents appear under the new names
    // and the old names are gone.
    remount();
    EXPECT_EQ(readFile(*v, "/c"), "alpha");
    EXPECT_EQ(readFile(*v, "/dir/b2"), "beta");
    EXPECT_EQ(readFile(*v, "/a"), "<errno 2>");
    EXPECT_EQ(readFile(*v, "/b"), "<errno 2>");
}

TEST_F(SfsVolume, DirectoryReadsAndRemoval) {
    ASSERT_EQ(openErr("/dir", SFS_O_RDONLY | SFS_O_CREAT, SFS_MODE_DIR), 0);
    ASSERT_EQ(openErr("/dir/sub", SFS_O_RDONLY | SFS_O_CREAT, SFS_MODE_DIR), 0);
    // Each file holds its own path as contents.
    for (const char* f : {"/dir/one", "/dir/two", "/dir/sub/three", "/keep.a", "/drop.b", "/drop.c"})
        ASSERT_EQ(writeFile(*v, f, f), 0) << f;
    // Joins the names in the order the directory gives them, with a space after each. The loop
    // stops at the first call that does not return 0, so the end of the directory and an error
    // look alike.
    auto list = [&](const char* path) {
        sfs::Handle h;
        if (v->open(path, SFS_O_RDONLY, 0, &h) != 0) return std::string("<none>");
        SfsDir d{};
        std::string names;
        while (v->ioctl(&h, SFS_FIOREADDIR, reinterpret_cast<intptr_t>(&d)) == 0)
            names += std::string(d.dd_dirent.d_name) + " ";
        v->close(&h);
        return names;
    };
    // Entries come in the order they were created, which puts "sub" first.
    EXPECT_EQ(list("/dir"), "sub one two ");
    // The special names under "/download" and "/security" have inodes of their own but do not show
    // up in the root's listing.
    EXPECT_EQ(list("/"), "dir keep.a drop.b drop.c ");
    // A directory can be opened for reading, as list() does, but reading it as a file is refused.
    EXPECT_EQ(readFile(*v, "/dir"), "<errno " + std::to_string(S_sfs_IS_DIRECTORY) + ">");
    sfs::Handle root;
    ASSERT_EQ(v->open("/", SFS_O_RDONLY, 0, &root), 0);
    // The last part of the path may be a pattern: "drop.*" takes "/drop.b" and "/drop.c" and
    // leaves "/keep.a".
    EXPECT_EQ(v->ioctl(&root, SFS_FIORMDIR, reinterpret_cast<intptr_t>("/sfs/drop.*")), 0);
    // A directory goes together with what it holds, here a subdirectory and three files.
    EXPECT_EQ(v->ioctl(&root, SFS_FIORMDIR, reinterpret_cast<intptr_t>("/sfs/dir")), 0);
    v->close(&root);
    EXPECT_EQ(v->remove("/"), -1);
    EXPECT_EQ(v->remove("/nothing"), -1);
    EXPECT_EQ(errno, S_sfs_NO_SUCH_FILE);
    remount();
    EXPECT_EQ(list("/"), "keep.a ");
    EXPECT_EQ(list("/dir"), "<none>");
    // Every inode of the removed tree is free again.
    int made = 0;
    for (int i = 0; i < 30; ++i)
        if (writeFile(*v, ("/n" + std::to_string(i)).c_str(), "x") == 0) ++made;
    // Of the 22 inodes for files only the one of "/keep.a" is in use, which leaves 21. A smaller
    // count would mean that the removal lost some.
    EXPECT_EQ(made, 21);
}

// The special names lead to fixed inodes whose data lies outside the two file sectors: the main
// image in the test host's flash partition, the secure storage in the chip's third sector.
TEST_F(SfsVolume, SpecialImages) {
    sfs::Handle h;
    ASSERT_EQ(v->open("/download/mainimage", SFS_O_WRONLY | SFS_O_CREAT, 0, &h), 0);
    EXPECT_EQ(h.inode, sfs::kMainImageInode);
    std::string block = pattern(1024, 5);
    // The refused write must not move the position, as the two pages that follow have to land at 0
    // and 512.
    EXPECT_EQ(v->write(&h, block.data(), 100), -1);
    EXPECT_EQ(errno, S_sfs_UNALIGNED_IMAGE);
    EXPECT_EQ(v->write(&h, block.data(), 512), 512);
    EXPECT_EQ(v->write(&h, block.data() + 512, 512), 512);
    v->close(&h);
    auto& host = testsupport::TestHost::get();
    EXPECT_EQ(host.readState("card/flash/image1.bin", 0, 1024), block);
    EXPECT_EQ(readFile(*v, "/download/mainimage"), block);

    ASSERT_EQ(v->open("/security/storage", SFS_O_RDWR, 0, &h), 0);
    EXPECT_EQ(h.inode, sfs::kSecureStorageInode);
    ASSERT_EQ(v->ioctl(&h, SFS_FIOSEEK, 1024), 0);
    EXPECT_EQ(v->write(&h, block.data(), 512), 512);
    v->close(&h);
    // 0x20000 is 2 * 65536, the start of the sector after the two file sectors. The write at
    // position 1024 must show up at that same offset within it.
    EXPECT_EQ(std::string(chip.bytes.begin() + 0x20000 + 1024, chip.bytes.begin() + 0x20000 + 1536),
              block.substr(0, 512));
    // The area has a fixed size, so a read returns the whole of it however little was written.
    EXPECT_EQ(readFile(*v, "/security/storage").size(), sfs::kSecureStorageSize);
    // Removing a special name erases its data: the byte written above reads 0xFF again.
    ASSERT_EQ(v->remove("/security/storage"), 0);
    EXPECT_EQ(chip.bytes[0x20000 + 1024], 0xFF);
    ASSERT_EQ(v->remove("/download/mainimage"), 0);
    EXPECT_EQ(host.readState("card/flash/image1.bin", 0, 1), "");
    // None of it touched the file sectors' directory.
    remount();
    // An empty string and not "<errno 2>": the special name can still be opened after its removal,
    // it just holds no data.
    EXPECT_EQ(readFile(*v, "/download/mainimage"), "");
}

TEST_F(SfsVolume, CompactionKeepsEveryFile) {
    ASSERT_EQ(writeFile(*v, "/small", "tiny"), 0);
    // Twelve versions of 20000 bytes make 240000 bytes, far more than a sector of 65536, so the
    // volume has to compact several times. "/small" is written only once and lives on just by
    // being copied along.
    for (int round = 0; round < 12; ++round)
        ASSERT_EQ(writeFile(*v, "/dm", pattern(20000, round)), 0) << round;
    // The generation has to go up as the volume compacts, which shows that the writes above really
    // got there.
    EXPECT_GE(v->sector(0).generation, 3);
    remount();
    EXPECT_TRUE(readFile(*v, "/dm") == pattern(20000, 11));
    EXPECT_EQ(readFile(*v, "/small"), "tiny");
    // A file that cannot fit in a sector fails and leaves the old version.
    EXPECT_EQ(writeFile(*v, "/dm", pattern(65000, 1)), -1);
    EXPECT_EQ(errno, S_sfs_NO_SPACE);
    EXPECT_TRUE(readFile(*v, "/dm") == pattern(20000, 11));
    // The largest store the data manager writes fits beside a few small files.
    EXPECT_EQ(writeFile(*v, "/dm", pattern(47985, 2)), 0);
    remount();
    EXPECT_TRUE(readFile(*v, "/dm") == pattern(47985, 2));
}

TEST_F(SfsVolume, BadChecksumFallsBackToTheVersionBefore) {
    ASSERT_EQ(writeFile(*v, "/dm", "first version"), 0);
    ASSERT_EQ(writeFile(*v, "/dm", "second version"), 0);
    // The address is taken before the damage, while the volume still points to the second version.
    int address = v->inode(v->lookupForTest("/dm")).address;
    // 10 plus headerLength skips the record header, for "dm" 10 + 13 = 23, so the flipped bit is
    // in the first byte of the contents. The header stays valid and only the checksum can tell.
    chip.bytes[size_t(address) + 10 + v->inode(v->lookupForTest("/dm")).headerLength] ^= 0x01;
    remount();
    // The first version is still on flash because a new version goes to a new place and does not
    // overwrite the old one.
    EXPECT_EQ(readFile(*v, "/dm"), "first version");
    EXPECT_NE(testsupport::TestHost::get().console().find("SFS: CRC error, inode("), std::string::npos);
    // A write after the fallback must win over the damaged record and the first version at the
    // next start.
    ASSERT_EQ(writeFile(*v, "/dm", "third"), 0);
    remount();
    EXPECT_EQ(readFile(*v, "/dm"), "third");
}

TEST_F(SfsVolume, AFlashThatHoldsNoFileSystemIsFormatted) {
    // The bytes are neither erased nor a sector header, so the mount has to format and succeed,
    // not fail.
    std::fill(chip.bytes.begin(), chip.bytes.end(), 0x5A);
    remount();
    EXPECT_EQ(readFile(*v, "/dm"), "<errno 2>");
    EXPECT_EQ(writeFile(*v, "/dm", "fresh"), 0);
    remount();
    EXPECT_EQ(readFile(*v, "/dm"), "fresh");
}

// The new file takes over the inode of the removed one, so the inode number in the old handle is
// valid again. The read must be refused all the same, or the handle would return another file's
// data.
TEST_F(SfsVolume, StaleDescriptorsAreRefused) {
    ASSERT_EQ(writeFile(*v, "/gone", "x"), 0);
    sfs::Handle h;
    ASSERT_EQ(v->open("/gone", SFS_O_RDONLY, 0, &h), 0);
    ASSERT_EQ(v->remove("/gone"), 0);
    ASSERT_EQ(writeFile(*v, "/new", "reuses the inode"), 0);
    char c;
    EXPECT_EQ(v->read(&h, &c, 1), -1);
    EXPECT_EQ(errno, S_sfs_BAD_DESCRIPTOR);
}

}  // namespace

namespace {

using namespace sfstest;

// A mount compares the date kept with the configuration to the firmware's own. Files are dropped
// only when the configuration's date is the later one; an older date or one that cannot be read
// keeps them.
TEST(SfsDates, TheFirmwareDatesDecideAboutTheFiles) {
    boot();
    auto& host = testsupport::TestHost::get();
    // The dates are 8 characters without a terminating zero, so they are passed and compared with
    // an explicit length.
    char firmware[8];
    ASSERT_EQ(zjiGetFwDate(firmware, 8), 0);
    struct Row {
        const char* name;
        const char* configDate;   // null: the record cannot be read during the mount
        bool kept;
    };
    const Row rows[] = {
        {"same dates", "20261226", true},
        {"configuration of a later firmware", "20991231", false},
        {"firmware upgraded", "20000101", true},
        {"dates not readable", nullptr, true},
    };
    for (const Row& r : rows) {
        FlashChip chip;
        {
            auto v = mountOn(chip);
            ASSERT_TRUE(v);
            ASSERT_EQ(writeFile(*v, "/dm", "settings"), 0);
        }
        if (r.configDate) {
            ASSERT_EQ(zjiSetConfigDate(r.configDate, 8), 8) << r.name;
        } else {
            host.console();
            // Clearing this flag and setting the fault together make the date record unreadable
            // for the mount that follows.
            g_mfginfo_valid = 0;
            host.fsvc().setFaults(host::FsvcFaults{1, 0, -1});
        }
        auto v = mountOn(chip);
        ASSERT_TRUE(v) << r.name;
        EXPECT_EQ(readFile(*v, "/dm"), r.kept ? "settings" : kAbsentText) << r.name;
        // The fault must be off before the date is written back at the end of the row.
        host.fsvc().setFaults(host::FsvcFaults{});
        if (!r.configDate) {
            EXPECT_NE(host.console().find("SFS: firmware dates not readable, files kept"), std::string::npos);
        }
        // After an upgrade the mount also brings the configuration's date up to the firmware's, so
        // the next start finds both the same.
        if (r.configDate && std::string(r.name) == "firmware upgraded") {
            char config[8];
            ASSERT_EQ(zjiGetConfigDate(config, 8), 0);
            EXPECT_EQ(std::string(config, 8), std::string(firmware, 8)) << "dates synchronised";
        }
        // The date lives in the shared host and not in the chip, so it is put back for the next
        // row and for later tests.
        ASSERT_EQ(zjiSetConfigDate(firmware, 8), 8);
    }
}

}  // namespace

namespace {

using namespace sfstest;

// Damage anywhere in the file sectors: a start never fails or hangs, the files it keeps read
// whole or not at all, and the card writes again.
TEST(SfsDamage, RandomBytesNeverBreakAStart) {
    boot();
    FlashChip clean;
    {
        auto v = mountOn(clean);
        ASSERT_TRUE(v);
        // Three rounds leave older versions of both files behind, so a damaged record may have an
        // earlier one to fall back to.
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(writeFile(*v, "/dm", pattern(20000, round)), 0);
            ASSERT_EQ(writeFile(*v, "/small", pattern(300, round)), 0);
        }
    }
    // A fixed start value makes a run repeatable: the trial number in a failure message leads to
    // the same damage again.
    uint32_t rng = 12345;
    auto next = [&rng] {
        rng = rng * 1103515245u + 12345u;
        // The low bits of this kind of generator repeat after short periods, so they are dropped.
        return rng >> 8;
    };
    for (int trial = 0; trial < 300; ++trial) {
        FlashChip chip = clean;
        int flips = 1 + int(next() % 8);
        // Damages 1 to 8 bytes within the two file sectors and leaves the security sector alone. A
        // random value may equal the byte it replaces, so a trial can do less damage than its
        // count says.
        for (int i = 0; i < flips; ++i) chip.bytes[next() % (2 * FlashChip::kSectorSize)] = uint8_t(next());
        auto v = mountOn(chip);
        ASSERT_TRUE(v) << trial;
        std::string dm = readFile(*v, "/dm");
        // Checks the length and not the contents, since any of the three versions may be the one
        // that survived. A file cut short or mixed with another would have a different size.
        EXPECT_TRUE(dm == "<errno 2>" || dm.size() == 20000) << trial;
        ASSERT_EQ(writeFile(*v, "/dm", "after"), 0) << trial;
        v = mountOn(chip);
        ASSERT_TRUE(v) << trial;
        EXPECT_EQ(readFile(*v, "/dm"), "after") << trial;
    }
}

}  // namespace

namespace {

TEST(SfsDamage, ALostRootDirectoryIsFormattedAgain) {
    sfstest::boot();
    sfstest::FlashChip chip;
    {
        auto v = sfstest::mountOn(chip);
        ASSERT_TRUE(v);
        ASSERT_EQ(sfstest::writeFile(*v, "/dm", "x"), 0);
    }
    // Every version of the root: the one at format and the one naming "dm".
    for (size_t off = 512; off < 4096; off += 512)
        if (memcmp(chip.bytes.data() + off, "SFFSFILE", 8) == 0 && chip.bytes[off + 10] == 0) chip.bytes[off + 20] = 'X';
    // Bytes 10 and 20 of a record are the inode number and the first character of the name, so the
    // loop above spoiled the name in the root's records. The record of "/dm" is still on flash,
    // but without a root nothing leads to it, and the mount formats.
    auto v = sfstest::mountOn(chip);
    ASSERT_TRUE(v);
    EXPECT_EQ(sfstest::readFile(*v, "/dm"), "<errno 2>");
    EXPECT_EQ(sfstest::writeFile(*v, "/dm", "again"), 0);
}

}  // namespace
