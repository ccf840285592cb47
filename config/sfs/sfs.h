// The flash file system "/sfs" over the configuration partitions.
// Included by config/ and the floors above it; the platform base never includes it.
#pragma once

#include <cstdint>

extern "C" {

// ---- error numbers left in errno ----
enum {
    S_sfs_NO_SUCH_FILE = 2,
    S_sfs_BAD_DESCRIPTOR = 9,        // read on a write-only or write on a read-only descriptor
    S_sfs_FILE_EXISTS = 17,          // rename onto a name that is taken
    S_sfs_IS_DIRECTORY = 21,         // data read or write on a directory
    S_sfs_INVALID = 22,              // invalid path, parent or argument
    S_sfs_NAME_TOO_LONG = 26,
    S_sfs_NO_SPACE = 28,             // no free inode, or the sector cannot hold the file
    S_sfs_NOT_SUPPORTED = 35,
    S_sfs_WRITE_PROTECTED = 0x000c0005,
    S_sfs_UNFORMATTED = 0x000c000b,
    S_sfs_DRIVER_INSTALL = 0x03170001,
    S_sfs_DEVICE_ADD = 0x03170002,
    S_sfs_UNALIGNED_IMAGE = 0x03170005,
    S_sfs_NO_RECORD_HEADER = 0x03170008,
    S_sfs_FLASH_FAILED = 0x03170009, // a flash read, program or erase failed
};

// ---- open flags and modes ----
enum {
    SFS_O_RDONLY = 0,
    SFS_O_WRONLY = 1,
    SFS_O_RDWR = 2,
    SFS_O_ACCMODE = 3,
    SFS_O_CREAT = 0x200,
    SFS_O_TRUNC = 0x400,
    SFS_MODE_DIR = 0x4000,           // with O_CREAT: make a directory
};

// ---- ioctl commands of the "/sfs" driver ----
enum {
    SFS_FIONREAD = 1,        // int*: bytes from the position to the end
    SFS_FIOSEEK = 7,         // new position
    SFS_FIOWHERE = 8,        // result: the position
    SFS_FIORENAME = 10,      // const char*: new path, with or without the device name
    SFS_FIOGETNAME = 18,     // char[SFS_NAME_MAX + 1]: the file's name
    SFS_FIONFREE = 30,       // int*: free bytes in the file's sector
    SFS_FIOMKDIR = 31,       // const char*: path of the directory to make
    SFS_FIORMDIR = 32,       // const char*: directory, file or pattern to remove
    SFS_FIOATTRIBSET = 35,   // 1 read-only, 0 writable
    SFS_FIOREADDIR = 37,     // SfsDir*: next entry
    SFS_FIOFSTATGET = 38,    // SfsStat*
    SFS_FIOTRUNC = 42,       // new length
    SFS_FIOERASESTORE = 0xf0,  // erase request of the persistent store: accepted, no action
};

enum { SFS_NAME_MAX = 60, SFS_ATTR_READ_ONLY = 1 };

struct SfsDirent {
    char d_name[SFS_NAME_MAX + 1];
};
// Reading a directory: dd_cookie starts at 0 and counts the entries read.
struct SfsDir {
    int dd_fd;
    int dd_cookie;
    SfsDirent dd_dirent;
};
enum { SFS_S_IFDIR = 0x4000, SFS_S_IFREG = 0x8000 };
struct SfsStat {
    uint32_t st_size;
    uint32_t st_mode;      // SFS_S_IFDIR or SFS_S_IFREG
    uint32_t st_ino;
    uint32_t st_attrib;    // SFS_ATTR_READ_ONLY
};

// Mounts "/sfs": rebuilds the file list from flash, or formats a flash that holds none.
int sfsInit(void);
int sfsDevDelete(void);
// Prints the inode table and the sectors.
int sfsModTest(void);
// Formats the file sectors (a firmware downgrade); the special images are kept.
int eraseSFS(void);

}  // extern "C"
