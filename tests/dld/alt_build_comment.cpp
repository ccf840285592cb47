// The build comment of the second module the download tests send to a card: after the
// restart the build information shows which module runs.
extern "C" const char* get_build_comment(void) { return " download test build"; }
