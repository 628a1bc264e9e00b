import QtQuick 2.12
import QtTest 1.2

// Loads the root document as the program does and looks at the whole window.
TestCase {
    id: tc
    name: "Main"
    when: windowShown

    property var root: null

    function initTestCase() {
        TestHelper.startCapture()
        var component = Qt.createComponent("qrc:/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        root = component.createObject(null)
        verify(root !== null)
    }

    function cleanupTestCase() {
        if (root) {
            root.mainWindow.close()
            root.splashWindow.close()
        }
    }

    function test_1_splashThenMainWindow() {
        verify(root.splashWindow.visible)
        compare(root.splashWindow.title, "Splash Window")
        verify(!root.mainWindow.visible)
        tryVerify(function() { return root.mainWindow.visible }, 4000)
        verify(!root.splashWindow.visible)
        compare(root.mainWindow.title, "Orvantile 3D Optimizer")
        compare(root.panelsSpacing, 7)
        verify(!root.outlinerWindow.visible)
    }

    function test_2_noQmlErrorsAndImagesLoad() {
        wait(200)
        compare(TestHelper.qmlProblems(), [])
        var windows = [root.splashWindow, root.mainWindow, root.outlinerWindow]
        var count = 0
        for (var i = 0; i < windows.length; ++i) {
            compare(TestHelper.brokenImages(windows[i]), [])
            count += TestHelper.imageCount(windows[i])
        }
        verify(count > 30, "images found: " + count)
    }

    function test_4_closingMainWindowClosesUndockedOutliner() {
        var outliner = root.mainWindow.outliner
        outliner.state = "undocked"
        tryVerify(function() { return root.outlinerWindow.visible })
        compare(root.outlinerWindow.modality, Qt.NonModal)
        root.mainWindow.close()
        tryVerify(function() { return !root.outlinerWindow.visible })
        compare(outliner.state, "docked")
    }

    function test_3_screenshotWithProject() {
        TestHelper.emitNodeTree([
            { id: 1, name: "Scene root", level: 0, children: 2 },
            { id: 2, name: "Chair", level: 1, checked: true, children: 0 },
            { id: 3, name: "Table", level: 1, children: 0 }])
        UIClass.updateFileData("chair.cbt", "1.2 MB", "3", "2", "0", "0", "0", "2", "1,204", "2,400",
                               "1,204", "1", "0", "0", "12", "1,192")
        UIClass.updateProjectInfo("chair.cbt")
        UIClass.selectionChanged(1)
        UIClass.updateNodeAttribute(false, 2, "Chair", 1, 1, 1204, 2400, 1204)
        UIClass.updateVerticesChart(["a==12", "b==1192"], [1, 1], 2)
        wait(300)
        var colours = TestHelper.grab(root.mainWindow, TestHelper.screenshotDir() + "/main_window.png")
        verify(colours > 8, "distinct colours: " + colours)
        compare(TestHelper.qmlProblems(), [])
    }
}
