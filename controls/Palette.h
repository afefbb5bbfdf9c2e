#pragma once
// The fixed colours the windows are painted in, whatever the desktop's style says: the main window,
// the reader editor and the administration windows share them (with FillBackground).

#include <QColor>

inline const QColor kSilver(192, 192, 192);    // window and panel background
inline const QColor kGrey(128, 128, 128);      // field labels, with white text
inline const QColor kLightBlue(198, 226, 255); // button panels of the top band
inline const QColor kTeal(64, 128, 128);       // an option label whose box is ticked
inline const QColor kMaroon(128, 0, 0);        // an option label whose box is not ticked
