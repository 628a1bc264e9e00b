import QtQuick 2.12
import QtQuick.Window 2.12

// Splash window shown while the main window is prepared.
Window {
    id: root
    property int screenWidth: Screen.width - 20
    property int screenHeight: Screen.height - 80
    property int timeoutInterval: 2000
    signal timeout()

    color: "transparent"
    title: "Splash Window"
    modality: Qt.ApplicationModal
    flags: Qt.SplashScreen
    width: splashImage.sourceSize.width / 2
    height: splashImage.sourceSize.height / 2
    x: (screenWidth - width) / 2
    y: (screenHeight - height) / 2
    visible: true

    Image {
        id: splashImage
        anchors.fill: parent
        source: "qrc:/assets/images/splash_screen.png"
        smooth: true
        mipmap: true
        MouseArea {
            anchors.fill: parent
            onClicked: Qt.quit()
        }
    }

    Timer {
        interval: root.timeoutInterval
        running: true
        repeat: false
        onTriggered: {
            root.visible = false
            root.timeout()
        }
    }
}
