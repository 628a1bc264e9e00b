import QtQuick 2.12
import QtTest 1.2
import "qrc:/"
import "helpers.js" as H

// Tool strip enabling rules and calls; toolbar commands and their disabling.
Item {
    id: host
    width: 1600
    height: 200

    SceneOptimizer {
        id: strip
        width: 1600
        height: 50
    }
    TopToolbar {
        id: toolbar
        y: 60
        width: 1600
        height: 50
    }

    TestCase {
        name: "ToolStrip"
        when: windowShown

        function init() {
            UIClass.clearCalls()
            UIClass.selectionChanged(0)
            UIClass.updateFileData("", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "")
            UIClass.updateProjectInfo("")
        }

        function test_enableRules_data() {
            return [
                { tag: "nothing selected", checked: 0, mesh: 0, node: true, mesh_: true, either: true },
                { tag: "nodes checked", checked: 2, mesh: 0, node: false, mesh_: true, either: false },
                { tag: "mesh picked", checked: 2, mesh: 7, node: true, mesh_: false, either: false },
            ]
        }
        function test_enableRules(data) {
            UIClass.selectionChanged(data.checked)
            if (data.mesh > 0)
                strip.selectedMeshId = data.mesh
            compare(H.button(strip, "ROLL UP NODES").disabled, data.node)
            compare(H.button(strip, "COMBINE").disabled, data.node)
            compare(H.button(strip, "HIGHLIGHT INSTANCES IN SCENE").disabled, data.mesh_)
            compare(H.button(strip, "INVERT FACES ORIENTATION").disabled, data.either)
            compare(H.button(strip, "FILING THE HOLES").disabled, data.either)
        }

        function test_meshToolsCallWithPickedMesh() {
            UIClass.selectionChanged(1)
            strip.selectedMeshId = 42
            compare(strip.applyOnCheckedNodes, false)
            mouseClick(H.button(strip, "INVERT FACES ORIENTATION"))
            compare(UIClass.last("soInvertFaces"), ["soInvertFaces", 42])
            mouseClick(H.button(strip, "GENERATING NORMALS"))
            compare(UIClass.last("soGeneratingNormals"), ["soGeneratingNormals", 42])
            mouseClick(H.button(strip, "ISOLATE AND HIGHLIGHT INSTANCES IN SCENE"))
            compare(UIClass.last("markMeshAsSelected"), ["markMeshAsSelected", 42])
            // A new selection puts the node tools back in charge.
            UIClass.selectionChanged(3)
            compare(strip.selectedMeshId, 0)
            compare(strip.applyOnCheckedNodes, true)
            compare(strip.nodeSelectionSize, 3)
        }

        function test_nodeToolsCalls() {
            UIClass.selectionChanged(1)
            var table = [["DELETE EMPTY NODES", "soDeleteEmptyNodes"], ["ROLL UP NODES", "soRollUpNodes"],
                         ["ISOLATE MESHES IN NODE", "soIsolateMeshesInNode"], ["COMBINE", "soConvertNodeToMesh"],
                         ["DE-INSTANCIATE", "soDeInstance"], ["RESET TRANSFORMATION", "soResetTransformation"],
                         ["REMOVE DUPLICATE VERTICES IN SELECTED NODE", "soJoinIdenticalVertices"]]
            for (var i = 0; i < table.length; ++i) {
                mouseClick(H.button(strip, table[i][0]))
                verify(UIClass.last(table[i][1]).length > 0, table[i][0])
            }
            mouseClick(H.button(strip, "DELETE SELECTED NODE"))
            compare(UIClass.last("deleteNode")[1], 0)
            compare(UIClass.last("soJoinIdenticalVertices"), ["soJoinIdenticalVertices", 0])
        }

        function test_disabledToolDoesNothing() {
            mouseClick(H.button(strip, "ROLL UP NODES"))
            compare(UIClass.names(), [])
        }

        function test_clearHighlightsFollowsProject() {
            var clear = H.button(strip, "CLEAR HIGHLIGHTS")
            verify(clear.disabled)
            UIClass.updateProjectInfo("a.cbt")
            verify(!clear.disabled)
            mouseClick(clear)
            verify(UIClass.last("clearMarkedMesh").length > 0)
            UIClass.updateProjectInfo("")
            verify(clear.disabled)
        }

        function test_toolbarDisabledWithoutProject() {
            var names = ["Save Project", "Close Project", "Export Unreal", "Export FBX", "Export 3DS", "Export OBJ", "Export STL"]
            for (var i = 0; i < names.length; ++i)
                verify(H.button(toolbar, names[i]).disabled, names[i])
            verify(!H.button(toolbar, "Open Project").disabled)
            verify(!H.button(toolbar, "Import File").disabled)
            UIClass.updateFileData("model.cbt", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "")
            for (var j = 0; j < names.length; ++j)
                verify(!H.button(toolbar, names[j]).disabled, names[j])
            UIClass.updateFileData("", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "")
            verify(H.button(toolbar, "Export FBX").disabled)
        }

        function test_saveOpenProjectSavesInPlace() {
            UIClass.updateFileData("C:/work/model.cbt", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "")
            mouseClick(H.button(toolbar, "Save Project"))
            compare(UIClass.last("saveProject"), ["saveProject", ""])
            verify(!toolbar.saveProjectDialog.visible)
        }

        // A typed name gets the dialog's suffix unless it already ends in it.
        function test_typedNamesGetTheSuffix_data() {
            return [
                { tag: "no suffix", url: "file:///w/spider", suffix: "cbt", result: "file:///w/spider.cbt" },
                { tag: "own suffix kept", url: "file:///w/spider.cbt", suffix: "cbt", result: "file:///w/spider.cbt" },
                { tag: "own suffix, other case", url: "file:///w/SPIDER.CBT", suffix: "cbt", result: "file:///w/SPIDER.CBT" },
                { tag: "other suffix", url: "file:///w/spider.obj", suffix: "cbt", result: "file:///w/spider.obj.cbt" },
                { tag: "dotted folder", url: "file:///w/v1.2/spider", suffix: "fbx", result: "file:///w/v1.2/spider.fbx" },
                { tag: "trailing dot", url: "file:///w/spider.", suffix: "stl", result: "file:///w/spider.stl" },
                { tag: "nothing chosen", url: "", suffix: "cbt", result: "" },
            ]
        }
        function test_typedNamesGetTheSuffix(data) {
            compare(toolbar.withSuffix(data.url, data.suffix), data.result)
        }

        // The suffixed file goes to the save; one that exists is first asked about,
        // as the dialog asks about the name as typed.
        function test_saveWithSuffixAsksBeforeReplacing() {
            var saved = []
            var save = function(url) { saved.push(String(url)) }
            toolbar.saveWithSuffix({ fileUrl: "file:///no-such-folder/spider", defaultSuffix: "cbt", title: "Save" }, save)
            compare(saved, ["file:///no-such-folder/spider.cbt"])
            verify(!toolbar.replaceDialog.visible)

            var typed = String(Qt.resolvedUrl("tst_toolstrip"))
            toolbar.saveWithSuffix({ fileUrl: typed, defaultSuffix: "qml", title: "Save" }, save)
            tryVerify(function() { return toolbar.replaceDialog.visible })
            compare(toolbar.replaceDialog.title, "Save")
            verify(toolbar.replaceDialog.text.indexOf("tst_toolstrip.qml already exists.") === 0, toolbar.replaceDialog.text)
            compare(saved.length, 1)
            toolbar.replaceDialog.yes()
            compare(saved, ["file:///no-such-folder/spider.cbt", typed + ".qml"])
            toolbar.replaceDialog.close()
            tryVerify(function() { return !toolbar.replaceDialog.visible })

            // A name that already has the suffix was asked about by the dialog itself.
            toolbar.saveWithSuffix({ fileUrl: typed + ".qml", defaultSuffix: "qml", title: "Save" }, save)
            verify(!toolbar.replaceDialog.visible)
            compare(saved.length, 3)
        }

        function test_exportDialogTakesTheButtonsSuffix_data() {
            return [
                { tag: "Unreal", button: "Export Unreal", suffix: "udatasmith" },
                { tag: "FBX", button: "Export FBX", suffix: "fbx" },
                { tag: "3DS", button: "Export 3DS", suffix: "3ds" },
                { tag: "OBJ", button: "Export OBJ", suffix: "obj" },
                { tag: "STL", button: "Export STL", suffix: "stl" },
            ]
        }
        function test_exportDialogTakesTheButtonsSuffix(data) {
            UIClass.updateFileData("model.obj", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "")
            mouseClick(H.button(toolbar, data.button))
            tryVerify(function() { return toolbar.exportDialog.visible })
            compare(toolbar.exportDialog.defaultSuffix, data.suffix)
            toolbar.exportDialog.close()
            tryVerify(function() { return !toolbar.exportDialog.visible })
            compare(toolbar.saveProjectDialog.defaultSuffix, "cbt")
        }

        function test_updateCheckAfterFiveSeconds() {
            compare(toolbar.updateCheckTimer.interval, 5000)
            verify(!toolbar.updateCheckTimer.repeat)
            tryVerify(function() { return AppUpdateClass.last("checkForUpdate").length > 0 }, 6000)
        }
    }
}
