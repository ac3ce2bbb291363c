import QtQuick
import Ombrix.UI

// The clickable cursor of buttons, drop-downs, rows and close controls; the arrow while a
// modal backdrop covers the window.
HoverHandler {
    cursorShape: CursorBlocker.blocking ? Qt.ArrowCursor : Qt.PointingHandCursor
}
