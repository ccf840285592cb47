// The download manager device "/dev/dld": its ioctl commands and the calls of the download
// paths. Included by the subsystems that write download files (web, printservices, the
// network download paths) and start-up.
#pragma once

extern "C" {

enum {
    kIoctlReset = 0xff01,          // drop what was sent; the file comes again from its first byte
    kIoctlRestart = 0xff02,        // the same after a stalled transfer ("Download restarted")
    kIoctlWaitForClose = 0xff03,   // non-zero: the card restarts only at the close
    kIoctlName = 0xff04,           // the download's name, at most 64 characters
};

// printToRemote for the download paths: publishes a status code and a text (null: the code's
// own text). -1 before the manager exists.
int DownloadManagerPerror(int code, const char* text);

// The console's "dld get SERVER PORT FILE [tcp]": sets the four download objects.
int dldConsoleGet(const char* args);

}  // extern "C"
