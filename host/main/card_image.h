// The module the card runs comes from its flash: the main image in card/flash/image1.bin, or,
// when that image is torn, the reduced image in image2.bin. A fresh state directory gets both
// images from the built modules.
#pragma once

#include <string>

namespace host {

// Writes each image that does not exist yet from the built module, padded with erased bytes
// to whole pages. False with a reason when a file cannot be made.
bool provisionImages(const std::string& state_dir, const std::string& main_module,
                     const std::string& reduced_module, std::string* error);

// True when the file is a whole shared object: its ELF header is good and every program and
// section header and what they describe lie inside the file.
bool imageComplete(const std::string& path);

// Whether the reduced image in the flash is whole, for the download manager, which rewrites a
// torn one: "whole", or "torn N" where N is the size of a whole staged copy of it (0 for none).
std::string reducedImageState(const std::string& flash);

// The partition header block a download left behind the image (the image's last 512 bytes,
// with the header magic and one image type bit), as hexadecimal text; empty without one.
std::string partitionHeaderBehind(const std::string& path);

// Copies the image to a file of its own in the state directory (the image file itself is
// rewritten by the next download while the module runs) and returns that path. The copy of
// the last start is taken as it is while it holds the image's bytes; when a fresh copy cannot
// be made (a full disk), what it left is removed and the last start's copy, if whole, is
// returned with a notice saying so. Empty with a reason when there is none.
std::string stageForLoading(const std::string& state_dir, const std::string& image,
                            const std::string& name, std::string* notice, std::string* error);

// A setting NAME that names a file gives the setting NAME-pem the file's text. False with a
// reason when the file cannot be read.
bool readSettingFile(const std::string& name, std::string* error);

}  // namespace host
