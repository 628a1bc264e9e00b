import QtQuick 2.12
import QtQuick.Window 2.12
import QtQuick.Controls 2.4
import QtQuick.Controls.Material 2.4
import QtQuick.Controls 1.4 as C1
import QtQuick.Layouts 1.11
import "widgets"
import "widgets/Q3D"

// Root of the interface: the splash window, the main window and the window that
// holds the outliner while it is undocked.
QtObject {
    id: rootObj
    property int screenWidth: Screen.width - 20
    property int screenHeight: Screen.height - 80
    property int panelsSpacing: 7


    property var splashWindow: SplashScreen {
        screenWidth: rootObj.screenWidth
        screenHeight: rootObj.screenHeight
        onTimeout: rootObj.mainWindow.visible = true
    }

    property Window outlinerWindow: Window {
        id: outlinerWindow
        width: 300
        height: 500
        title: "Outliner"
        // Not modal: the undocked outliner is a tool window beside the main window.
        modality: Qt.NonModal
        visible: false
        color: "#161719"
        Material.theme: Material.Dark
        Material.accent: Material.Green
        Material.foreground: Material.Green

        Rectangle {
            id: newOutlinerParent
            anchors.fill: parent
            color: "#161719"
        }

        onClosing: outliner.state = "docked"
    }

    property Window mainWindow: Window {
        id: mainWindow
        width: rootObj.screenWidth
        height: rootObj.screenHeight
        visible: false
        color: "#215400"
        // A project with unsaved changes marks the title, as desktop programs do.
        property bool unsavedChanges: typeof UIClass !== "undefined" && !!UIClass && UIClass.unsavedChanges === true
        // Set once the user has answered for the unsaved changes: the close then goes through.
        property bool closeAnswered: false
        title: (unsavedChanges ? "* " : "") + "Orvantile 3D Optimizer"
        flags: Qt.Window | Qt.WindowFullscreenButtonHint
        Material.theme: Material.Dark
        Material.accent: Material.Green
        Material.foreground: Material.Green
        Material.elevation: 6

        property alias topToolbar: topToolbar
        property alias sceneOptimizer: sceneOptimizer
        property alias outliner: outliner
        property alias rightPanel: rightPanel
        property alias navInventory: navInventory
        property alias modalDialogs: modalDialogs
        property alias progressOverlay: progressOverlay
        property alias indicator: indicator
        property alias message: message
        property alias modelPreviewer: modelPreviewer

        // While a question, message or option dialog is up, the window's keys change
        // nothing behind it: an undo under the unsaved-changes question would change
        // what it asks about. (Under the progress overlay the actions refuse with
        // their own message, as before.)
        readonly property bool questionShown: modalDialogs.shown || message.visible

        Shortcut {
            sequences: [StandardKey.Undo]
            enabled: !mainWindow.questionShown
            onActivated: HistoryManagerClass.undo()
        }
        Shortcut {
            sequences: [StandardKey.Redo]
            enabled: !mainWindow.questionShown
            onActivated: HistoryManagerClass.redo()
        }

        onVisibleChanged: if (visible) closeAnswered = false
        onClosing: {
            if (!closeAnswered && unsavedChanges) {
                close.accepted = false
                topToolbar.keepWorkThen(function() {
                    mainWindow.closeAnswered = true
                    mainWindow.close()
                })
                return
            }
            outlinerWindow.close()
        }

        Rectangle {
            id: frame
            property color bgColor: "#212226"
            anchors.fill: parent
            color: "#161719"

            Column {
                id: mainColumn
                anchors.fill: parent

                TopToolbar {
                    id: topToolbar
                    width: parent.width
                    height: 50
                    modelPreviewer: modelPreviewer
                    dialogs: modalDialogs
                }
                Rectangle {
                    width: parent.width
                    height: 1
                    color: "#161719"
                }
                SceneOptimizer {
                    id: sceneOptimizer
                    width: parent.width
                    height: 50
                    btnSize: 32
                    color: "#212226"
                    modelPreviewer: modelPreviewer
                    dialogs: modalDialogs
                }

                Item {
                    width: parent.width
                    height: mainColumn.height - 101

                    C1.SplitView {
                        id: workArea
                        anchors.fill: parent
                        anchors.margins: rootObj.panelsSpacing
                        orientation: Qt.Horizontal
                        handleDelegate: SplitViewHandleDelegate { panelsSpacing: rootObj.panelsSpacing }

                        C1.SplitView {
                            id: outlinerParent
                            width: 250
                            orientation: Qt.Vertical
                            handleDelegate: SplitViewHandleDelegate { panelsSpacing: rootObj.panelsSpacing }

                            Item {
                                id: outlinerDock
                                Layout.fillHeight: true

                                OutlinerPanel {
                                    id: outliner
                                    anchors.fill: parent
                                    modelPreviewer: modelPreviewer
                                    outlinerWindow: outlinerWindow
                                    state: "docked"

                                    states: [
                                        State {
                                            name: "undocked"
                                            ParentChange { target: outliner; parent: newOutlinerParent }
                                            PropertyChanges { target: outlinerWindow; visible: true }
                                            PropertyChanges { target: outlinerParent; width: 1 }
                                        },
                                        State {
                                            name: "docked"
                                            ParentChange { target: outliner; parent: outlinerDock }
                                        }
                                    ]
                                }
                            }
                        }

                        C1.SplitView {
                            id: centerSplit
                            orientation: Qt.Vertical
                            Layout.fillWidth: true
                            handleDelegate: SplitViewHandleDelegate { panelsSpacing: rootObj.panelsSpacing }

                            C1.SplitView {
                                orientation: Qt.Horizontal
                                Layout.fillHeight: true
                                Layout.minimumHeight: 1
                                handleDelegate: SplitViewHandleDelegate { panelsSpacing: rootObj.panelsSpacing }

                                Rectangle {
                                    id: viewportArea
                                    color: "#161719"
                                    radius: 5
                                    clip: true
                                    Layout.fillWidth: true
                                    Layout.minimumWidth: 1

                                    Q3DElementPreview {
                                        id: modelPreviewer
                                        anchors.fill: parent
                                    }
                                }

                                RightPanel {
                                    id: rightPanel
                                    width: 200
                                    selectedMeshId: navInventory.selectedMeshId
                                }
                            }

                            NavInventory {
                                id: navInventory
                                height: 230
                                modelPreviewer: modelPreviewer
                                onSelectedMeshIdChanged: sceneOptimizer.selectedMeshId = selectedMeshId
                            }
                        }
                    }
                }
            }

            WidgetProgressBar { id: progressOverlay }
            ModalDialogs {
                id: modalDialogs
                selectedMeshId: navInventory.selectedMeshId
            }
            WidgetIndicator { id: indicator }
            WidgetMessage { id: message }
        }
    }
}
