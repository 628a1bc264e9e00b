import QtQuick 2.12
import QtQuick.Dialogs 1.3
import "widgets"

// Project and export commands.
Item {
    id: root
    property var modelPreviewer: null
    property string projectName: ""
    property bool noProject: true
    property alias openProjectDialog: openProjectDialog
    property alias importDialog: importDialog
    property alias saveProjectDialog: saveProjectDialog
    property alias exportDialog: exportDialog
    property alias updateCheckTimer: updateCheckTimer

    Connections {
        target: UIClass
        function onUpdateFileData(projectName) {
            root.projectName = projectName
            root.noProject = projectName === ""
        }
    }

    Timer {
        id: updateCheckTimer
        interval: 5000
        repeat: false
        running: true
        onTriggered: {
            if (typeof AppUpdateClass !== "undefined" && AppUpdateClass)
                AppUpdateClass.checkForUpdate()
        }
    }

    component ToolbarButton: WidgetToolbarButton {
        width: 70
        height: 50
        fontSize: 10
        iconWidth: 24
        iconHeight: 24
    }

    function openExport(filter) {
        exportDialog.nameFilters = [filter]
        exportDialog.selectedNameFilter = filter
        exportDialog.open()
    }

    Rectangle {
        anchors.fill: parent
        color: "#212226"
    }

    Row {
        id: mainRow
        height: parent.height
        spacing: 2

        Rectangle {
            width: 60
            height: 50
            color: "#212226"
            Image {
                x: 9
                y: 4
                width: 42
                height: 42
                source: "qrc:/assets/images/logo_top_toolbar.png"
                sourceSize.width: 256
                sourceSize.height: 256
                smooth: true
                mipmap: true
            }
        }

        ToolbarButton {
            id: openButton
            text: "Open Project"
            imageSource: "qrc:/assets/images/icon_open.png"
            function onClickFunction() { openProjectDialog.open() }
        }
        ToolbarButton {
            id: saveButton
            text: "Save Project"
            imageSource: "qrc:/assets/images/icon_save.png"
            disabled: exportUnrealButton.disabled
            function onClickFunction() {
                if (root.projectName.indexOf(".cbt") !== -1)
                    UIClass.saveProject("")
                else
                    saveProjectDialog.open()
            }
        }
        ToolbarButton {
            id: closeButton
            text: "Close Project"
            imageSource: "qrc:/assets/images/icon_close2.png"
            disabled: exportUnrealButton.disabled
            function onClickFunction() {
                if (root.modelPreviewer)
                    root.modelPreviewer.clearEntities()
                UIClass.closeProject()
            }
        }
        ToolbarButton {
            id: importButton
            text: "Import File"
            imageSource: "qrc:/assets/images/icon_import.png"
            function onClickFunction() { importDialog.open() }
        }
        ToolbarButton {
            id: exportUnrealButton
            text: "Export Unreal"
            imageSource: "qrc:/assets/images/icon_export.png"
            disabled: root.noProject
            function onClickFunction() { root.openExport("Unreal Datasmith (*.udatasmith)") }
        }
        ToolbarButton {
            text: "Export FBX"
            imageSource: "qrc:/assets/images/icon_fbx.png"
            disabled: exportUnrealButton.disabled
            function onClickFunction() { root.openExport("Autodesk FBX (*.fbx)") }
        }
        ToolbarButton {
            text: "Export 3DS"
            imageSource: "qrc:/assets/images/icon_3ds.png"
            disabled: exportUnrealButton.disabled
            function onClickFunction() { root.openExport("Autodesk 3DS (*.3ds)") }
        }
        ToolbarButton {
            text: "Export OBJ"
            imageSource: "qrc:/assets/images/icon_obj.png"
            disabled: exportUnrealButton.disabled
            function onClickFunction() { root.openExport("Wavefront 3D Object (*.obj)") }
        }
        ToolbarButton {
            text: "Export STL"
            imageSource: "qrc:/assets/images/icon_stl.png"
            disabled: exportUnrealButton.disabled
            function onClickFunction() { root.openExport("Stereo Lithography STL (*.stl)") }
        }
    }

    Row {
        x: root.width - 142 - 165
        width: 142
        height: parent.height
        spacing: 2

        WidgetToolbarButton {
            width: 70
            height: 50
            visible: false
            text: "WORKFLOW 1"
            fontSize: 9
            imageSource: "qrc:/assets/images/icon_workflow.png"
            disabled: exportUnrealButton.disabled
            function onClickFunction() { UIClass.workflow1() }
        }
        WidgetToolbarButton {
            width: 70
            height: 50
            visible: false
            text: "WORKFLOW 2"
            fontSize: 9
            imageSource: "qrc:/assets/images/icon_workflow.png"
            disabled: exportUnrealButton.disabled
        }
    }

    FileDialog {
        id: openProjectDialog
        title: "Choose a file"
        folder: shortcuts.desktop
        selectMultiple: false
        selectExisting: true
        sidebarVisible: true
        nameFilters: ["Orvantile (*.cbt)"]
        selectedNameFilter: "Orvantile (*.cbt)"
        modality: Qt.WindowModal
        onAccepted: {
            console.log("Accepted: " + fileUrls)
            UIClass.openProject(fileUrl)
        }
        onRejected: console.log("Rejected")
    }

    FileDialog {
        id: importDialog
        title: "Choose a file"
        folder: shortcuts.desktop
        selectMultiple: false
        selectExisting: true
        sidebarVisible: true
        nameFilters: ["3D models (*.fbx *.3ds *.skp *.obj *.off *.stl *.3d *.3mf *.acc *.amj *.b3d *.blend *.dae *.dxf *.mesh *.ply *.stl *.stp *.step *.x3d *.xgl)",
            "All files (*)"]
        modality: Qt.WindowModal
        onAccepted: UIClass.newProject(fileUrl)
        onRejected: console.log("Rejected")
    }

    FileDialog {
        id: saveProjectDialog
        title: "Choose a directory to save project"
        folder: shortcuts.desktop
        selectMultiple: false
        selectExisting: false
        sidebarVisible: true
        nameFilters: ["Orvantile (*.cbt)"]
        onAccepted: UIClass.saveProject(fileUrl)
    }

    FileDialog {
        id: exportDialog
        title: "Choose a directory to save"
        folder: shortcuts.desktop
        selectMultiple: false
        selectExisting: false
        sidebarVisible: true
        onAccepted: UIClass.exportFile(fileUrl)
    }
}
