// What must hold before the QApplication exists.
#pragma once

// The layout is in pixels for 96 dpi and scales itself (CScaledDialog): Qt's own high-DPI
// scaling stays off, so a logical pixel is a device pixel on every display.
void PrepareQtEnvironment();
