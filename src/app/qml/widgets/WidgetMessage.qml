import QtQuick 2.12

// Message box driven by the progress facade; its buttons run the action strings
// the program hands over.
WidgetModal {
    id: root
    property string msg: ""
    property int type: 1
    property string btn1Label: ""
    property string btn1Action: ""
    property string btn2Label: ""
    property string btn2Action: ""
    readonly property color messageColor: type === 1 ? "#00b765" : type === 2 ? "yellow" : type === 3 ? "red" : "blue"

    showCloseButton: false
    boxHeight: 140

    Connections {
        target: ProgressBarClass
        function onMessageShow(msg, type, btn1Label, btn1Action, btn2Label, btn2Action) {
            root.msg = msg
            root.type = type
            root.btn1Label = btn1Label === undefined ? "" : btn1Label
            root.btn1Action = btn1Action === undefined ? "" : btn1Action
            root.btn2Label = btn2Label === undefined ? "" : btn2Label
            root.btn2Action = btn2Action === undefined ? "" : btn2Action
            root.visible = true
            button1.forceActiveFocus()
        }
        function onMessageHide() { root.visible = false }
    }

    onVisibleChanged: if (visible) button1.forceActiveFocus()

    function press(action) {
        // Hidden before the action runs: an action that shows a new message (the
        // update check does) must not have that message closed behind it.
        root.visible = false
        if (action !== "")
            eval(action)
    }

    // Placed in the box's own coordinates: the content area is inset by the frame.
    Text {
        x: 10 - root.contentInset
        y: 20 - root.contentInset
        width: root.boxWidth - 20
        text: root.msg
        color: root.messageColor
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        textFormat: Text.PlainText
        font.pixelSize: 13
    }

    Row {
        id: buttons
        x: root.boxWidth / 4 - root.contentInset
        y: 83 - root.contentInset
        width: root.boxWidth / 2
        height: 30
        spacing: 10

        WidgetAttributeButton {
            id: button1
            width: (buttons.width - buttons.spacing) / 2
            height: 30
            text: root.btn1Label
            visible: root.btn1Label !== ""
            KeyNavigation.tab: button2
            function onClickFunction() { root.press(root.btn1Action) }
        }
        WidgetAttributeButton {
            id: button2
            width: (buttons.width - buttons.spacing) / 2
            height: 30
            text: root.btn2Label
            visible: root.btn2Label !== ""
            KeyNavigation.tab: button1
            function onClickFunction() { root.press(root.btn2Action) }
        }
    }
}
