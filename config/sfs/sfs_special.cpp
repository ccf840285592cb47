// The three special names: the firmware images and the secure-storage area, which live
// outside the file sectors.
#include <algorithm>
#include <cerrno>

#include "config/dm/dm.h"
#include "config/keys/download_keys.h"
#include "config/sfs/sfs_volume.h"
#include "platform/ezj/ezj.h"
#include "platform/storage/storage.h"

namespace sfs {

namespace {

int imageOf(const Inode& ino) { return ino.number == kMainImageInode ? ZJI_IMAGE_MAIN : ZJI_IMAGE_SMALL; }

// The image sizes the download manager keeps (the address keys name the areas; here each image
// is a partition of its own).
constexpr uint32_t kMainImageSizeKey = cKeyDLDCILength;
constexpr uint32_t kSmallImageSizeKey = cKeyDLDSSLength;

}  // namespace

int imageSizeFromKeys(int inode, uint32_t* size) {
    if (inode != kMainImageInode && inode != kSmallImageInode) return -1;
    int error = errno;
    int rc = dmGetUint32(inode == kMainImageInode ? kMainImageSizeKey : kSmallImageSizeKey, size, 0);
    errno = error;
    return rc >= 0 ? 0 : -1;
}

uint32_t Volume::specialSize(const Inode& ino, const ImageSize& fromKeys) const {
    if (ino.number == kSecureStorageInode) return kSecureStorageSize;
    // Before the download manager made its keys, what was written since the start counts.
    return fromKeys.known ? fromKeys.size : ino.size;
}

int Volume::readSpecial(Inode& ino, Handle* h, void* buffer, size_t count, uint32_t size) {
    if (h->position >= size) return 0;
    uint32_t n = uint32_t(std::min<size_t>(count, size - h->position));
    int rc;
    if (ino.number == kSecureStorageInode)
        rc = flash_->flashRead(kSecureStorageAddress + h->position, buffer, n);
    else
        rc = ezjImageRead(imageOf(ino), h->position, buffer, n) == int(n) ? 0 : -1;
    if (rc != 0) {
        errno = S_sfs_FLASH_FAILED;
        return -1;
    }
    h->position += n;
    return int(n);
}

int Volume::writeSpecial(Inode& ino, Handle* h, const void* buffer, size_t count) {
    uint32_t page = flash_->geometry().pageSize;
    if (h->position % page != 0 || count % page != 0) {
        errno = S_sfs_UNALIGNED_IMAGE;
        return -1;
    }
    if (count == 0) return 0;
    int rc;
    if (ino.number == kSecureStorageInode) {
        if (uint64_t(h->position) + count > kSecureStorageSize) {
            errno = S_sfs_NO_SPACE;
            return -1;
        }
        rc = flash_->flashWrite(kSecureStorageAddress + h->position, buffer, uint32_t(count));
    } else if (h->position == 0) {
        // The first block of a new image replaces the old image.
        rc = ino.number == kMainImageInode ? sysFLASHCIWrite(buffer, uint32_t(count))
                                           : sysFLASHSSWrite(buffer, uint32_t(count));
    } else {
        // Later blocks go behind it; an erase here would lose the blocks before.
        rc = ezjImageWrite(imageOf(ino), h->position, buffer, uint32_t(count)) == -1 ? -1 : 0;
    }
    if (rc != 0) {
        kkprintf("SFS: write of %s at 0x%x failed\n", ino.name, h->position);
        errno = S_sfs_FLASH_FAILED;
        return -1;
    }
    h->position += uint32_t(count);
    if (ino.number != kSecureStorageInode) ino.size = std::max(ino.size, h->position);
    return int(count);
}

int Volume::deleteImage(Inode& ino) {
    int rc;
    if (ino.number == kSecureStorageInode) {
        rc = flash_->flashEraseAt(kSecureStorageAddress);
    } else {
        rc = ezjImageErase(imageOf(ino)) == -1 ? -1 : 0;
        if (rc == 0) ino.size = 0;
    }
    if (rc != 0) errno = S_sfs_FLASH_FAILED;
    return rc;
}

}  // namespace sfs
