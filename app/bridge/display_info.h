// What the program asks of the display: its colour depth and its logical dots per inch. The
// answers come from the primary screen unless a test has set them.
#pragma once

class DisplayInfo
{
public:
    static int BitsPerPixel();
    static int DpiX();
    static int DpiY();

    // For tests: the display as given, until Reset.
    static void Set(int bitsPerPixel, int dpiX, int dpiY);
    static void Reset();
};
