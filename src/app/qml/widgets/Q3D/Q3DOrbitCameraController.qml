import QtQuick 2.15
import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Input 2.15

// Mouse navigation of the viewport: Alt + left rotates about the view centre,
// Alt + middle pans, Alt + right and the wheel dolly.
Entity {
    id: root
    property Camera camera
    property real dt: 0.004
    property real linearSpeed: 300
    property real lookSpeed: 500
    // The mouse area whose cursor shows the current navigation.
    property var cursorArea: null

    function setCursor(shape) {
        if (cursorArea)
            cursorArea.cursorShape = shape
    }

    function dolly(ry) {
        var d = root.camera.viewVector.length()
        if (d >= 100000 && ry < 0) ry *= 0.001
        if (d > 6000) ry *= 10
        if (d > 3000) ry *= 2
        if (d < 2000) ry *= 0.5
        if (d < 1000) ry *= 0.5
        if (d < 100) ry *= 0.5
        if (d < 10) ry *= 0.5
        if (d < 5) ry *= 0.5
        if (d < 4) ry *= 0.5
        if (d < 3) ry *= 0.2
        if (d < 2) ry *= 0.5
        if (d < 1) ry *= 0.5
        if (ry > 0 && ry >= d) {
            console.log("Close to viewCenter")
            root.camera.translate(Qt.vector3d(0, 0, ry), Camera.TranslateViewCenter)
        } else {
            root.camera.translate(Qt.vector3d(0, 0, ry), Camera.DontTranslateViewCenter)
        }
    }

    MouseDevice {
        id: mouseSourceDevice
        sensitivity: 0.01
    }

    MouseHandler {
        id: mouseHandler
        sourceDevice: mouseSourceDevice
        readonly property vector3d upVect: Qt.vector3d(0, 0, 1)
        property point lastPos
        property real pan
        property real tilt

        onPressed: {
            lastPos = Qt.point(mouse.x, mouse.y)
            if (mouse.modifiers & MouseEvent.AltModifier) {
                if (mouse.button === MouseEvent.LeftButton)
                    root.setCursor(Qt.ClosedHandCursor)
                else if (mouse.button === MouseEvent.MiddleButton)
                    root.setCursor(Qt.SizeAllCursor)
                else if (mouse.button === MouseEvent.RightButton)
                    root.setCursor(Qt.SizeVerCursor)
            }
        }
        onReleased: root.setCursor(Qt.ArrowCursor)

        onPositionChanged: {
            var dx = mouse.x - lastPos.x
            var dy = mouse.y - lastPos.y
            var alt = (mouse.modifiers & MouseEvent.AltModifier) !== 0
            if (alt && mouse.buttons === MouseEvent.LeftButton) {
                pan = -dx * root.dt * root.lookSpeed
                tilt = dy * root.dt * root.lookSpeed
                // Rotate on every move, also when it repeats the previous step:
                // a steady drag moves by equal steps.
                root.camera.panAboutViewCenter(pan, upVect)
                root.camera.tiltAboutViewCenter(tilt)
            } else if (alt && mouse.buttons === MouseEvent.MiddleButton) {
                var scale = root.dt * root.linearSpeed * root.camera.viewVector.length() / 700
                root.camera.translate(Qt.vector3d(-dx * scale, dy * scale, 0))
            } else if (alt && mouse.buttons === MouseEvent.RightButton) {
                root.dolly(dy * root.dt * root.linearSpeed)
            }
            lastPos = Qt.point(mouse.x, mouse.y)
        }

        onWheel: root.dolly(wheel.angleDelta.y * root.dt * root.linearSpeed)
    }
}
