// The side of the library's ANSI/wide layer for the stand-in DLLs that take
// its text helpers (lib/strings*.cpp) without the layer itself: the wide one,
// as the stand-ins are no product and run only under Wine.
unsigned char aw_use_wide = 1;
