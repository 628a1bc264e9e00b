import QtQuick 2.12
import FileChooser 1.0
import ReplaceQuestion 1.0
import FileValidator 1.0
import "widgets"

// Project and export commands.
Item {
    id: root
    property var modelPreviewer: null
    // The window's dialogs: the question about unsaved changes is among them.
    property var dialogs: null
    property string projectName: ""
    property bool noProject: true
    property alias openProjectDialog: openProjectDialog
    property alias importDialog: importDialog
    property alias saveProjectDialog: saveProjectDialog
    property alias exportDialog: exportDialog
    property alias replaceDialog: replaceDialog
    property alias updateCheckTimer: updateCheckTimer
    // What goes on once a save that the unsaved-changes question asked for has
    // succeeded; dropped when that save is given up or fails.
    property var afterSave: null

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

    // The suffix of a one-format filter: "Autodesk FBX (*.fbx)" gives "fbx".
    function filterSuffix(filter) {
        var found = /\(\*\.([^ )]+)\)\s*$/.exec(String(filter))
        return found ? found[1] : ""
    }

    // The saving dialogs add their format's suffix as file dialogs do: a name that
    // already ends in it is kept, any other name gets it, also one with a suffix of
    // its own ("spider.obj" becomes "spider.obj.cbt"). The suffix chooses the
    // writer and is what the opening dialog lists, and a project never replaces
    // the model it was made from.
    function withSuffix(url, suffix) {
        var text = String(url)
        if (text === "" || suffix === "" || text.toLowerCase().endsWith("." + suffix.toLowerCase()))
            return text
        return text + (text.endsWith(".") ? "" : ".") + suffix
    }

    // Hands the accepted file of a saving dialog, with the dialog's suffix, to
    // `save`. The dialog asked before it would replace the file as typed; a file
    // that only the added suffix names is not replaced without the same question.
    function saveWithSuffix(dialog, save) {
        var chosen = String(dialog.fileUrl)
        var target = withSuffix(chosen, dialog.defaultSuffix)
        if (target !== chosen) {
            existingFile.url = ""
            existingFile.url = target
            if (existingFile.fileValid) {
                replaceDialog.title = dialog.title
                replaceDialog.dialog = dialog.open ? dialog : null
                replaceDialog.target = target
                replaceDialog.save = save
                replaceDialog.open()
                return
            }
        }
        save(target)
    }

    // Runs `proceed` when the open project's changes are safe: at once when there
    // are none; otherwise after the user's answer to the question - once the save
    // succeeded, or when they let the changes go. Cancel runs nothing.
    function keepWorkThen(proceed) {
        if (!UIClass.unsavedChanges || !root.dialogs) {
            proceed()
            return
        }
        root.dialogs.unsavedChangesDialog.ask(root.projectName, function() { root.saveProject(proceed) }, proceed)
    }

    // Save Project: back to the project's own file, or through the save dialog for
    // a project that has none yet. `then` runs after a successful save.
    function saveProject(then) {
        if (root.projectName.indexOf(".cbt") !== -1) {
            if (UIClass.saveProject("") && then)
                then()
            return
        }
        root.afterSave = then ? then : null
        saveProjectDialog.open()
    }

    function saveProjectTo(url) {
        var then = root.afterSave
        root.afterSave = null
        if (UIClass.saveProject(url) && then)
            then()
    }

    function openExport(filter) {
        exportDialog.nameFilters = [filter]
        exportDialog.selectedNameFilter = filter
        exportDialog.defaultSuffix = filterSuffix(filter)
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
            function onClickFunction() { root.keepWorkThen(function() { openProjectDialog.open() }) }
        }
        ToolbarButton {
            id: saveButton
            text: "Save Project"
            imageSource: "qrc:/assets/images/icon_save.png"
            disabled: exportUnrealButton.disabled
            function onClickFunction() { root.saveProject(null) }
        }
        ToolbarButton {
            id: closeButton
            text: "Close Project"
            imageSource: "qrc:/assets/images/icon_close2.png"
            disabled: exportUnrealButton.disabled
            function onClickFunction() {
                root.keepWorkThen(function() {
                    if (root.modelPreviewer)
                        root.modelPreviewer.clearEntities()
                    UIClass.closeProject()
                })
            }
        }
        ToolbarButton {
            id: importButton
            text: "Import File"
            imageSource: "qrc:/assets/images/icon_import.png"
            // Only a project that is open has work to lose; Import replaces it.
            function onClickFunction() { root.keepWorkThen(function() { importDialog.open() }) }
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

    FileChooser {
        id: openProjectDialog
        title: "Choose a file"
        selectExisting: true
        nameFilters: ["Orvantile (*.cbt)"]
        selectedNameFilter: "Orvantile (*.cbt)"
        modality: Qt.WindowModal
        onAccepted: {
            console.log("Accepted: " + fileUrls)
            UIClass.openProject(fileUrl)
        }
        onRejected: console.log("Rejected")
    }

    FileChooser {
        id: importDialog
        title: "Choose a file"
        selectExisting: true
        nameFilters: ["3D models (*.fbx *.3ds *.skp *.obj *.off *.stl *.3d *.3mf *.acc *.amj *.b3d *.blend *.dae *.dxf *.mesh *.ply *.stl *.stp *.step *.x3d *.xgl)",
            "All files (*)"]
        modality: Qt.WindowModal
        onAccepted: UIClass.newProject(fileUrl)
        onRejected: console.log("Rejected")
    }

    FileChooser {
        id: saveProjectDialog
        title: "Choose a directory to save project"
        selectExisting: false
        nameFilters: ["Orvantile (*.cbt)"]
        // The dialog adds the suffix itself and then also asks about that file.
        defaultSuffix: "cbt"
        onAccepted: root.saveWithSuffix(saveProjectDialog, root.saveProjectTo)
        onRejected: root.afterSave = null
    }

    FileChooser {
        id: exportDialog
        title: "Choose a directory to save"
        selectExisting: false
        onAccepted: root.saveWithSuffix(exportDialog, function(url) { UIClass.exportFile(url) })
    }

    FileValidator { id: existingFile }

    // "No" (also Return, Escape or closing the question) goes back to the dialog
    // with the name as typed, as the dialog's own question does.
    ReplaceQuestion {
        id: replaceDialog
        property string target: ""
        property var save: null
        property var dialog: null
        text: decodeURIComponent(target.substring(target.lastIndexOf("/") + 1)) +
              " already exists.\nDo you want to replace it?"
        onYes: save(target)
        onNo: {
            if (dialog)
                dialog.open(dialog.fileUrl)
            else
                root.afterSave = null
        }
    }
}
