import QtQuick 2.12
import QtQuick.Window 2.12

Window {
    visible: true
    width: 1280
    height: 800
    title: "Orvantile"
    color: "#161719"
}
