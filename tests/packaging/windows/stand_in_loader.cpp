// Stands in for the webview runtime's loader beside the stand-in shell in the
// installer tests: a DLL of that name that the program loads and so holds while it
// runs, as the real program holds the real loader.
#include <windows.h>

extern "C" __declspec(dllexport) int kwb_stand_in_loader() { return 1; }
