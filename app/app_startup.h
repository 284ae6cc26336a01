// What must hold before the QApplication exists.
#pragma once

// The layout is in pixels for 96 dpi and scales itself (CScaledDialog): Qt's own high-DPI
// scaling stays off, so a logical pixel is a device pixel on every display.
void PrepareQtEnvironment();

// Qt aborts when it finds no display it can use (no DISPLAY, a dead one, no platform plugin).
// Between these two calls that ends the program with "Tessaly needs a display" and exit code 2.
constexpr int kExitNoDisplay = 2;
void GuardDisplayStart();
void EndDisplayGuard();
