import QtQuick 2.12
import QtTest 1.2
import "qrc:/"
import "qrc:/widgets"
import "helpers.js" as H

// Progress overlay, busy indicator, message box and the option dialogs.
Item {
    id: host
    width: 1200
    height: 800

    WidgetProgressBar { id: progress }
    ModalDialogs { id: dialogs; selectedMeshId: 9 }
    WidgetIndicator { id: indicator }
    WidgetMessage { id: message }

    TestCase {
        name: "Overlays"
        when: windowShown

        // Waits until the message box is drawn and its buttons are placed: a
        // button shown again sits where the row left it until the row lays out,
        // which can be after a frame on a loaded machine.
        function settleMessage() {
            waitForRendering(message)
            waitForItemPolished(H.button(message, message.btn1Label).parent)
        }

        function init() {
            UIClass.clearCalls()
            AppUpdateClass.clearCalls()
            ProgressBarClass.hideMessage()
            ProgressBarClass.hideProgressBar()
            ProgressBarClass.hideIndicator()
        }

        function test_messageColours_data() {
            return [{ tag: "info", type: 1, colour: "#00b765" }, { tag: "warning", type: 2, colour: "#ffff00" },
                    { tag: "error", type: 3, colour: "#ff0000" }, { tag: "other", type: 5, colour: "#0000ff" }]
        }
        function test_messageColours(data) {
            ProgressBarClass.showMessage("Something happened", data.type, "OK", "")
            verify(message.visible)
            compare(String(message.messageColor), data.colour)
            var text = H.textItem(message, "Something happened")
            compare(String(text.color), data.colour)
        }

        function test_messageLayoutInTheBox() {
            ProgressBarClass.showMessage("Placed", 1, "OK", "", "NO", "")
            settleMessage()
            var text = H.textItem(message, "Placed")
            var at = text.mapToItem(message.box, 0, 0)
            compare([at.x, at.y, text.width], [10, 20, message.boxWidth - 20])
            var ok = H.button(message, "OK")
            var row = ok.parent.mapToItem(message.box, 0, 0)
            compare([row.x, row.y, ok.height], [message.boxWidth / 4, 83, 30])
        }

        function test_messageWithoutButtonsStays() {
            ProgressBarClass.showMessage("Working", 1)
            verify(message.visible)
            verify(!H.button(message, "").visible)
            ProgressBarClass.hideMessage()
            verify(!message.visible)
        }

        function test_messageButtonRunsActionAndCloses() {
            ProgressBarClass.showMessage("Check again?", 2, "YES", "AppUpdateClass.checkForUpdate();", "NO", "")
            settleMessage()
            var yes = H.button(message, "YES")
            var no = H.button(message, "NO")
            verify(yes.visible && no.visible)
            verify(yes.activeFocus)
            mouseClick(yes)
            verify(!message.visible)
            compare(AppUpdateClass.names(), ["checkForUpdate"])
            ProgressBarClass.showMessage("Again", 2, "YES", "AppUpdateClass.checkForUpdate();", "NO", "")
            settleMessage()
            mouseClick(no)
            verify(!message.visible)
            compare(AppUpdateClass.names(), ["checkForUpdate"])
        }

        function test_messageKeyboard() {
            ProgressBarClass.showMessage("Keys", 1, "A", "UIClass.clearSelection();", "B", "UIClass.ddReanalysis();")
            var a = H.button(message, "A")
            var b = H.button(message, "B")
            verify(a.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(b.activeFocus)
            keyClick(Qt.Key_Return)
            verify(!message.visible)
            compare(UIClass.names(), ["ddReanalysis"])
        }

        function test_actionThatShowsAMessageKeepsIt() {
            ProgressBarClass.showMessage("First", 1, "OK", "ProgressBarClass.showMessage('Second', 3, 'CLOSE', '');")
            mouseClick(H.button(message, "OK"))
            verify(message.visible)
            compare(message.msg, "Second")
        }

        function test_progressOverlay() {
            ProgressBarClass.showProgressBar("Filling the holes ...", 0.125, "mesh 3", "", false)
            verify(progress.visible)
            compare(progress.percentText, "12.50%")
            verify(H.textItem(progress, "12.50%") !== null)
            verify(H.textItem(progress, "Filling the holes ...") !== null)
            verify(!H.find(progress, function(o) { return o.text === "ABORT" }).visible)
            ProgressBarClass.showProgressBar("Combining", 0.5, "", "", true)
            var abort = H.textItem(progress, "ABORT")
            verify(abort !== null)
            var spy = Qt.createQmlObject("import QtTest 1.2; SignalSpy { signalName: 'abort' }", host)
            spy.target = ProgressBarClass
            mouseClick(abort)
            compare(spy.count, 1)
            ProgressBarClass.hideProgressBar()
            verify(!progress.visible)
            spy.destroy()
        }

        function test_indicator() {
            ProgressBarClass.showIndicator("Generating thumbnails", "")
            verify(indicator.visible)
            verify(H.textItem(indicator, "Generating thumbnails") !== null)
            verify(H.textItem(indicator, "cancel") === null)
            ProgressBarClass.showIndicator("Generating thumbnails", "UIClass.stopThumbnailProcessing();")
            var cancel = H.textItem(indicator, "cancel")
            verify(cancel !== null)
            mouseClick(cancel)
            verify(!indicator.visible)
            compare(UIClass.names(), ["stopThumbnailProcessing"])
        }

        function test_holeFillingDefaults() {
            dialogs.holeFillingDialog.visible = true
            mouseClick(H.button(dialogs.holeFillingDialog, "CONTINUE"))
            verify(!dialogs.holeFillingDialog.visible)
            compare(UIClass.last("soHoleFilling"), ["soHoleFilling", 9, true, 1, true, 20])
            // Only the combine dialog's cancel button is yellow.
            compare(String(H.button(dialogs.holeFillingDialog, "CANCEL").textColor), "#00b765")
            compare(String(H.button(dialogs.combineContinuouslyDialog, "CANCEL").textColor), "#ffff00")
            // Settings are kept between openings.
            dialogs.holeFillingDialog.decimateCheckBox.checked = false
            dialogs.holeFillingDialog.upSampleSlider.value = 3
            dialogs.holeFillingDialog.visible = true
            verify(H.textItem(dialogs.holeFillingDialog, "(may take longer)") !== null)
            verify(!dialogs.holeFillingDialog.decimationSlider.enabled)
            mouseClick(H.button(dialogs.holeFillingDialog, "CONTINUE"))
            compare(UIClass.last("soHoleFilling"), ["soHoleFilling", 9, true, 3, false, 20])
            dialogs.holeFillingDialog.decimateCheckBox.checked = true
            dialogs.holeFillingDialog.upSampleSlider.value = 1
        }

        function test_combineContinuously() {
            dialogs.combineContinuouslyDialog.visible = true
            mouseClick(H.button(dialogs.combineContinuouslyDialog, "CANCEL"))
            verify(!dialogs.combineContinuouslyDialog.visible)
            compare(UIClass.names(), [])
            dialogs.combineContinuouslyDialog.visible = true
            mouseClick(H.find(dialogs.combineContinuouslyDialog, function(o) { return o.text === "Both" && o.checkable }))
            dialogs.combineContinuouslyDialog.skipResetCheckBox.checked = true
            mouseClick(H.button(dialogs.combineContinuouslyDialog, "CONTINUE"))
            compare(UIClass.last("soCombineContinuously"), ["soCombineContinuously", 0, 2, true])
        }

        function test_updateOfferShowsChangeLogAsPlainText() {
            AppUpdateClass.showUpdateDialog(1207, "2.1.0", "2026-12-01", "<b>bold</b> & <i>new</i>")
            var d = dialogs.appUpdateDialog
            verify(d.visible)
            compare(d.welcomeText, "Please welcome Orvantile 2.1.0 (1207), a fresh massive update for the software.")
            compare(d.newBuildText, "New build: \t1207 (2026-12-01)")
            var log = H.textItem(d, "<b>bold</b> & <i>new</i>")
            compare(log.textFormat, Text.PlainText)
            verify(H.button(d, "Download And Install").activeFocus)
            mouseClick(H.button(d, "Download And Install"))
            verify(!d.visible)
            compare(AppUpdateClass.names(), ["updateApp"])
        }
    }
}
