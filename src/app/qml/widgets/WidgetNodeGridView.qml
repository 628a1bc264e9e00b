import QtQuick 2.12
import QtQuick.Controls 2.4
import FileValidator 1.0

// Thumbnail grid of nodes and meshes with multi-selection (Ctrl+click).
Item {
    id: root
    property var model: null
    property int cellSize: 100
    property int cellFontSize: 12
    property var currentItemId: []
    property alias gridView: grid

    function onClick(itemId, isMesh) {}
    function onDoubleClick(itemId, isMesh) {}

    function clearSelection() { currentItemId = [] }

    FileValidator {
        id: validator
        treatAsImage: true
    }

    GridView {
        id: grid
        width: root.width - 20
        height: root.height
        model: root.model
        cellWidth: root.cellSize
        cellHeight: root.cellSize + root.cellSize / 5
        flow: GridView.FlowLeftToRight
        snapMode: GridView.NoSnap
        cacheBuffer: 0
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ScrollBar.vertical: ScrollBar {
            parent: root
            x: root.width - width
            y: 0
            height: root.height
            width: 20
            policy: ScrollBar.AlwaysOn
            contentItem: Rectangle {
                implicitWidth: 20
                implicitHeight: 20
                radius: width / 2
                color: "#00b765"
            }
        }

        delegate: Item {
            id: cell
            property bool highlighted: root.currentItemId.indexOf(itemId) !== -1
            width: grid.cellWidth
            height: grid.cellHeight

            function refreshHighlight() { highlighted = root.currentItemId.indexOf(itemId) !== -1 }

            Connections {
                target: UIClass
                function onUpdateGridHighlights() { cell.refreshHighlight() }
                function onUpdateAssetManagerThumbnail(signalItemId, signalIsMesh, newThumbUrl) {
                    if (signalItemId !== itemId || signalIsMesh !== isMesh)
                        return
                    validator.url = newThumbUrl
                    if (validator.fileValid) {
                        thumbImage.source = ""
                        thumbImage.source = newThumbUrl
                    } else {
                        console.log("FILE IS NOT VALID: " + newThumbUrl)
                    }
                }
                function onDdUpdateGridViewThumbnail(signalItemId, signalIsMesh, newThumbUrl) {
                    if (signalItemId !== itemId || signalIsMesh !== isMesh)
                        return
                    thumbImage.source = ""
                    thumbImage.source = newThumbUrl
                }
            }

            Rectangle {
                anchors.fill: parent
                anchors.margins: 1
                color: cell.highlighted ? Qt.lighter("#00b765", 0.3) : "#161719"

                Image {
                    id: thumbImage
                    width: parent.width
                    height: width
                    source: thumb
                    cache: false
                    asynchronous: true
                    fillMode: Image.PreserveAspectFit
                    opacity: cell.highlighted ? 0.7 : 1
                }
                Text {
                    anchors.top: thumbImage.bottom
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: root.cellSize - 10
                    height: root.cellSize / 5
                    text: name
                    color: "white"
                    font.pixelSize: root.cellFontSize
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }

            MouseArea {
                anchors.fill: parent
                onClicked: {
                    var ids = root.currentItemId.slice()
                    if (mouse.modifiers & Qt.ControlModifier) {
                        var at = ids.indexOf(itemId)
                        if (at === -1)
                            ids.push(itemId)
                        else
                            ids.splice(at, 1)
                    } else {
                        ids = [itemId]
                    }
                    root.currentItemId = ids
                    cell.refreshHighlight()
                    root.onClick(itemId, isMesh)
                    UIClass.highlightGridItems()
                }
                onDoubleClicked: root.onDoubleClick(itemId, isMesh)
            }
        }
    }
}
