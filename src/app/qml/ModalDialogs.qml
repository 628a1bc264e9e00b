import QtQuick 2.12
import QtQuick.Controls 2.4
import QtQuick.Layouts 1.11
import "widgets"

// The option dialogs of the tool strip, the update offer and the question before
// unsaved changes would be lost.
Item {
    id: root
    property int selectedMeshId: 0
    property alias appUpdateDialog: appUpdateDialog
    property alias combineContinuouslyDialog: combineContinuouslyDialog
    property alias holeFillingDialog: holeFillingDialog
    property alias unsavedChangesDialog: unsavedChangesDialog
    // Whether any of them is shown.
    readonly property bool shown: appUpdateDialog.visible || combineContinuouslyDialog.visible
                                  || holeFillingDialog.visible || unsavedChangesDialog.visible

    anchors.fill: parent

    // ---- update offer -------------------------------------------------------------------
    WidgetModal {
        id: appUpdateDialog
        property string welcomeText: ""
        property string changeLogText: ""
        property string newBuildText: ""

        showCloseButton: true
        boxHeight: 270

        Connections {
            target: typeof AppUpdateClass !== "undefined" ? AppUpdateClass : null
            ignoreUnknownSignals: true
            function onShowUpdateDialog(build, version, releaseDate, changeLog) {
                appUpdateDialog.welcomeText = "Please welcome Orvantile " + version + " (" + build
                        + "), a fresh massive update for the software."
                appUpdateDialog.changeLogText = changeLog
                appUpdateDialog.newBuildText = "New build: \t" + build + " (" + releaseDate + ")"
                appUpdateDialog.visible = true
            }
        }

        onVisibleChanged: if (visible) downloadButton.forceActiveFocus()

        Column {
            x: 10
            y: 10
            width: parent.width - 20
            spacing: 3

            Text {
                width: parent.width
                text: "Platform and Plugins Updates"
                color: "#00b765"
                font.pixelSize: 16
            }
            Text {
                width: parent.width
                text: appUpdateDialog.welcomeText
                color: "#00b765"
                font.pixelSize: 14
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            ScrollView {
                width: parent.width
                height: Math.min(changeLog.implicitHeight, appUpdateDialog.boxHeight - 150)
                clip: true
                Text {
                    id: changeLog
                    width: appUpdateDialog.boxWidth - 28
                    text: appUpdateDialog.changeLogText
                    color: "#00b765"
                    wrapMode: Text.Wrap
                    // Comes from the update service: never interpreted as markup.
                    textFormat: Text.PlainText
                }
            }
            Text {
                width: parent.width
                text: appUpdateDialog.newBuildText
                color: "#00b765"
                textFormat: Text.PlainText
            }
            Item { width: 1; height: 6 }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 10
                WidgetAttributeButton {
                    id: remindButton
                    width: 120
                    height: 30
                    text: "Remind Me Later"
                    KeyNavigation.tab: downloadButton
                    function onClickFunction() { appUpdateDialog.visible = false }
                }
                WidgetAttributeButton {
                    id: downloadButton
                    width: 120
                    height: 30
                    text: "Download And Install"
                    textColor: "yellow"
                    KeyNavigation.tab: remindButton
                    function onClickFunction() {
                        appUpdateDialog.visible = false
                        AppUpdateClass.updateApp()
                    }
                }
            }
        }
    }

    // ---- combine continuously -----------------------------------------------------------
    WidgetModal {
        id: combineContinuouslyDialog
        property int combineType: 0
        property alias skipResetCheckBox: skipReset

        showCloseButton: true
        boxHeight: 305
        function onClose() { visible = false }

        Column {
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 5

            Text {
                width: parent.width
                text: "This operation may take a large time, depending the number of selected nodes, and the vertex count."
                color: "#00b765"
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                text: "For better performance and quality we suggest to Remove Duplicate Vertices before this action."
                color: "yellow"
                font.pixelSize: 10
                font.italic: true
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                text: "*Please note that this tool is in its beta mode. Please save the project before proceeding*"
                color: "yellow"
                font.pixelSize: 10
                font.italic: true
                wrapMode: Text.Wrap
            }
            Row {
                spacing: 5
                height: 30
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Skip resetting transformations:"
                    color: "#00b765"
                }
                CheckBox {
                    id: skipReset
                    anchors.verticalCenter: parent.verticalCenter
                    height: 30
                    text: "Enable"
                    checked: false
                }
            }
            Text {
                text: "Type of operation:"
                color: "#00b765"
            }
            Column {
                spacing: 0
                RadioButton {
                    height: 26
                    text: "Merge detached/broken faces"
                    checked: true
                    onCheckedChanged: if (checked) combineContinuouslyDialog.combineType = 0
                }
                RadioButton {
                    height: 26
                    text: "Union (combine intersecting meshes)"
                    onCheckedChanged: if (checked) combineContinuouslyDialog.combineType = 1
                }
                RadioButton {
                    height: 26
                    text: "Both"
                    onCheckedChanged: if (checked) combineContinuouslyDialog.combineType = 2
                }
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 10
                WidgetAttributeButton {
                    id: combineCancel
                    width: 120
                    height: 30
                    text: "CANCEL"
                    textColor: "yellow"
                    KeyNavigation.tab: combineContinue
                    function onClickFunction() { combineContinuouslyDialog.visible = false }
                }
                WidgetAttributeButton {
                    id: combineContinue
                    width: 120
                    height: 30
                    text: "CONTINUE"
                    KeyNavigation.tab: combineCancel
                    function onClickFunction() {
                        combineContinuouslyDialog.visible = false
                        UIClass.soCombineContinuously(0, combineContinuouslyDialog.combineType, skipReset.checked)
                    }
                }
            }
        }
    }

    // ---- hole filling -------------------------------------------------------------------
    WidgetModal {
        id: holeFillingDialog
        property alias removeDuplicatesCheckBox: rmDuplicates
        property alias upSampleSlider: upSample
        property alias decimateCheckBox: decimate
        property alias decimationSlider: decimationLevel

        showCloseButton: true
        boxHeight: 265
        function onClose() { visible = false }

        Column {
            id: holeColumn
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 5

            Text {
                width: parent.width
                text: "This operation may take a large time, depending the number of upsample."
                color: "#00b765"
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                text: "*Please note that this tool is in its beta mode. Please save the project before proceeding*"
                color: "yellow"
                font.pixelSize: 10
                font.italic: true
                wrapMode: Text.Wrap
            }
            Row {
                height: 28
                Text {
                    width: holeColumn.width * 0.4
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Remove Duplicate Vertices:"
                    color: "#00b765"
                }
                CheckBox {
                    id: rmDuplicates
                    anchors.verticalCenter: parent.verticalCenter
                    height: 28
                    text: "Enable"
                    checked: true
                }
            }
            Row {
                height: 28
                spacing: 5
                Text {
                    width: holeColumn.width * 0.4 - 5
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Up Sample Level:"
                    color: "#00b765"
                }
                Slider {
                    id: upSample
                    anchors.verticalCenter: parent.verticalCenter
                    width: 125
                    from: 0
                    to: 4
                    stepSize: 1
                    value: 1
                    snapMode: Slider.SnapOnRelease
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: Math.round(upSample.value)
                    color: "#00b765"
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "(may take longer)"
                    color: "#bbbbbb"
                    font.pixelSize: 11
                    visible: upSample.value > 2
                }
            }
            Row {
                height: 28
                Text {
                    width: holeColumn.width * 0.4
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Decimate Output:"
                    color: "#00b765"
                }
                CheckBox {
                    id: decimate
                    anchors.verticalCenter: parent.verticalCenter
                    height: 28
                    text: "Enable"
                    checked: true
                }
            }
            Row {
                height: 28
                spacing: 5
                Text {
                    width: holeColumn.width * 0.4 - 5
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Decimation Level:"
                    color: "#00b765"
                }
                Slider {
                    id: decimationLevel
                    anchors.verticalCenter: parent.verticalCenter
                    width: 125
                    from: 0
                    to: 100
                    stepSize: 1
                    value: 20
                    snapMode: Slider.SnapOnRelease
                    enabled: decimate.checked
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: Math.round(decimationLevel.value) + "%"
                    color: "#00b765"
                }
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 10
                WidgetAttributeButton {
                    id: holeCancel
                    width: 120
                    height: 30
                    text: "CANCEL"
                    KeyNavigation.tab: holeContinue
                    function onClickFunction() { holeFillingDialog.visible = false }
                }
                WidgetAttributeButton {
                    id: holeContinue
                    width: 120
                    height: 30
                    text: "CONTINUE"
                    KeyNavigation.tab: holeCancel
                    function onClickFunction() {
                        holeFillingDialog.visible = false
                        UIClass.soHoleFilling(root.selectedMeshId, rmDuplicates.checked, Math.round(upSample.value),
                                              decimate.checked, Math.round(decimationLevel.value))
                    }
                }
            }
        }
    }

    // ---- unsaved changes ----------------------------------------------------------------
    // Asked before an action would drop a project with unsaved changes. Cancel, the
    // close icon and Escape leave everything as it was.
    WidgetModal {
        id: unsavedChangesDialog
        property string projectName: ""
        property var saveAction: null
        property var discardAction: null

        showCloseButton: true
        boxHeight: 140

        function ask(projectName, save, discard) {
            unsavedChangesDialog.projectName = projectName
            saveAction = save
            discardAction = discard
            visible = true
            saveButton.forceActiveFocus()
        }
        // The answer's action runs once the question is gone: it may open another
        // dialog, or ask again.
        function answer(action) {
            visible = false
            saveAction = null
            discardAction = null
            if (action)
                action()
        }
        function onClose() { answer(null) }

        Keys.onEscapePressed: answer(null)

        Text {
            x: 10 - unsavedChangesDialog.contentInset
            y: 20 - unsavedChangesDialog.contentInset
            width: unsavedChangesDialog.boxWidth - 20
            text: "The project \"" + unsavedChangesDialog.projectName + "\" has unsaved changes.\nDo you want to save them?"
            color: "yellow"
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            font.pixelSize: 13
        }

        Row {
            id: unsavedButtons
            x: unsavedChangesDialog.boxWidth / 6 - unsavedChangesDialog.contentInset
            y: 83 - unsavedChangesDialog.contentInset
            width: unsavedChangesDialog.boxWidth * 2 / 3
            height: 30
            spacing: 10

            WidgetAttributeButton {
                id: saveButton
                width: (unsavedButtons.width - 2 * unsavedButtons.spacing) / 3
                height: 30
                text: "SAVE"
                KeyNavigation.tab: discardButton
                function onClickFunction() { unsavedChangesDialog.answer(unsavedChangesDialog.saveAction) }
            }
            WidgetAttributeButton {
                id: discardButton
                width: saveButton.width
                height: 30
                text: "DISCARD"
                textColor: "yellow"
                KeyNavigation.tab: unsavedCancel
                function onClickFunction() { unsavedChangesDialog.answer(unsavedChangesDialog.discardAction) }
            }
            WidgetAttributeButton {
                id: unsavedCancel
                width: saveButton.width
                height: 30
                text: "CANCEL"
                KeyNavigation.tab: saveButton
                function onClickFunction() { unsavedChangesDialog.answer(null) }
            }
        }
    }
}
