#pragma once

#include <QIcon>
#include <QList>

namespace MTray {

// The tray's pictures, drawn at start rather than loaded: a cloud disc in
// the state's colour with a small sign (error cross, attention bar, check
// mark), and the animation's turning arc. GUI thread.
enum class Picture { App, Error, Complete, Attention };
QIcon trayPicture(Picture picture);
// The animation: 18 pictures, then the last once more (19 frames, so the
// last stays for two ticks).
QList<QIcon> trayFrames();

} // namespace MTray
