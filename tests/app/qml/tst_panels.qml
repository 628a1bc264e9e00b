import QtQuick 2.12
import QtTest 1.2
import "qrc:/"
import "qrc:/widgets"
import "helpers.js" as H

// Outliner, right panel pages and the inventory panels.
Item {
    id: host
    width: 1600
    height: 900

    QtObject {
        id: previewer
        property var calls: []
        function loadNode() { calls.push(["loadNode"].concat(Array.prototype.slice.call(arguments))) }
        function loadMesh() { calls.push(["loadMesh"].concat(Array.prototype.slice.call(arguments))) }
        function clearEntities() { calls.push(["clearEntities"]) }
    }

    OutlinerPanel { id: outliner; width: 250; height: 400; modelPreviewer: previewer }
    RightPanel { id: right; x: 260; width: 200; height: 600 }
    NavInventory { id: inventory; x: 470; y: 0; width: 1100; height: 300; modelPreviewer: previewer }

    TestCase {
        name: "Panels"
        when: windowShown

        function init() {
            wait(600)
            UIClass.clearCalls()
            HistoryManagerClass.clearCalls()
            previewer.calls = []
        }

        function loadTree() {
            TestHelper.emitNodeTree([
                { id: 1, name: "Root", level: 0, children: 2 },
                { id: 2, name: "Chair", level: 1, children: 0 },
                { id: 3, name: "Table leg", level: 1, checked: true, children: 0 },
                { id: 4, name: "Lamp", level: 2, children: 0 }])
            waitForRendering(outliner)
        }

        function test_treeWidthFollowsDeepestLevel() {
            TestHelper.emitNodeTree([{ id: 1, name: "Deep", level: 10, children: 0 }])
            compare(outliner.tree.maxLevel, 10)
            // 10 x 16 plus the row's fixed parts (2 + 10 + 16 + 70 + 1 + 16) is wider than the panel.
            compare(outliner.tree.maxWidth, 275)
            TestHelper.emitNodeTree([{ id: 1, name: "Flat", level: 1, children: 0 }])
            compare(outliner.tree.maxWidth, outliner.tree.width)
        }

        function test_searchHidesAndClearShows() {
            loadTree()
            var list = outliner.tree.listView
            outliner.tree.searchText = "zzz"
            waitForRendering(outliner)
            compare(list.contentHeight, 0)
            outliner.tree.searchText = "LEG"
            waitForRendering(outliner)
            compare(list.contentHeight, 18)
            var clear = H.find(outliner.tree, function(o) { return o.source !== undefined && String(o.source).indexOf("icon_close_x") !== -1 })
            mouseClick(clear)
            compare(outliner.tree.searchText, "")
            waitForRendering(outliner)
            compare(list.contentHeight, 4 * 18)
        }

        function test_rowClicks() {
            loadTree()
            var chair = H.textItem(outliner.tree, "Chair")
            mouseClick(chair)
            compare(UIClass.names(), ["clearSelection", "checkNode", "nodeTreeItemClick"])
            compare(UIClass.last("checkNode"), ["checkNode", 2])
            UIClass.clearCalls()
            // Ctrl+click on a checked row unchecks only that node.
            mouseClick(H.textItem(outliner.tree, "Table leg"), 5, 5, Qt.LeftButton, Qt.ControlModifier)
            compare(UIClass.names(), ["unCheckNode", "nodeTreeItemClick"])
            compare(UIClass.last("unCheckNode"), ["unCheckNode", 3])
        }

        function test_rowColourFollowsSelection() {
            loadTree()
            var row = H.textItem(outliner.tree, "Chair").parent.parent.parent.parent
            verify(row.refreshChecked !== undefined)
            compare(String(row.color), "#353535")
            TestHelper.setNodeChecked(1, true)
            UIClass.selectionChanged(2)
            compare(String(row.color), "#407265")
        }

        // An action may show progress and a message while it runs: the menu is gone by then.
        function test_contextMenuClosesBeforeItsAction_data() {
            return [
                { tag: "delete node", item: 0, call: ["deleteNode", 2, false] },
                { tag: "delete selected", item: 1, call: ["deleteNode", 0, true] },
                { tag: "clear", item: 2, call: ["clearSelection"] },
                { tag: "combine", item: 3, call: ["soConvertNodeToMesh", 2] },
                { tag: "similar", item: 4, call: ["checkSimilarNodes", 2] },
                { tag: "reset", item: 5, call: ["soResetTransformation", 2] }
            ]
        }

        function test_contextMenuClosesBeforeItsAction(data) {
            loadTree()
            var menu = outliner.tree.contextMenu
            var menuShownAtCall = []
            function look() { menuShownAtCall.push(menu.visible) }
            mouseClick(H.textItem(outliner.tree, "Chair"), 5, 5, Qt.RightButton)
            tryVerify(function() { return menu.opened })
            UIClass.clearCalls()
            UIClass.callsChanged.connect(look)
            mouseClick(menu.itemAt(data.item))
            tryVerify(function() { return UIClass.names().length > 0 })
            UIClass.callsChanged.disconnect(look)
            compare(UIClass.calls[0], data.call)
            compare(menuShownAtCall[0], false)
        }

        function test_cameraIconPreviewsNode() {
            loadTree()
            var cams = H.findAll(outliner.tree, function(o) { return o.source !== undefined && String(o.source).indexOf("tree_camera") !== -1 })
            mouseClick(cams[1])
            compare(previewer.calls, [["loadNode", 2]])
            mouseClick(H.button(outliner, "DISPLAY ALL SELECTED"))
            compare(previewer.calls[1], ["loadNode", 1, "", false, true])
        }

        function test_undockButtonSetsState() {
            var undock = H.find(outliner, function(o) { return o.source !== undefined && String(o.source).indexOf("icon_undock") !== -1 })
            mouseClick(undock)
            compare(outliner.state, "undocked")
            outliner.state = "docked"
        }

        function test_nullModelEmptiesTree() {
            loadTree()
            TestHelper.emitNullModels()
            compare(outliner.tree.listView.count, 0)
            compare(outliner.tree.maxLevel, 0)
        }

        function test_attributesRows() {
            right.stack.currentIndex = 0
            UIClass.updateNodeAttribute(true, 12, "Mesh_12", 0, 0, 8, 12, 8)
            UIClass.updateMeshAttribute("1.5", "0.2", 3)
            waitForRendering(right)
            verify(H.textItem(right.attributes, "MESH ID:") !== null)
            verify(H.textItem(right.attributes, "Mesh VOLUME:") !== null)
            verify(H.textItem(right.attributes, "HIERARCHY LEVEL:") === null)
            UIClass.updateNodeAttribute(false, 5, "Node5", 2, 1, 8, 12, 8)
            UIClass.updateNodeAttributeBounding("0, 0, 0", "3.2", 2, 1)
            verify(H.textItem(right.attributes, "NODE ID:") !== null)
            verify(H.textItem(right.attributes, "HIERARCHY LEVEL:") !== null)
            verify(H.textItem(right.attributes, "MESH QUALITY:") === null)
            verify(H.textItem(right.attributes, "3.2") !== null)
            // A picked mesh asks for its attributes.
            right.selectedMeshId = 33
            compare(UIClass.last("updateAttributePanel"), ["updateAttributePanel", 0, 33])
            right.selectedMeshId = 0
            // A closed project leaves nothing on show.
            UIClass.updateProjectInfo("")
            compare(right.attributes.idValue, "")
            compare(right.attributes.nameValue, "")
            compare(right.attributes.maxEdgeValue, "")
            verify(H.textItem(right.attributes, "3.2") === null)
        }

        function test_historyRows() {
            right.stack.currentIndex = 1
            var model = Qt.createQmlObject('import QtQuick 2.12; ListModel {'
                + 'ListElement { itemIndex: 0; name: "File Opened"; vertices: 10; faces: 4; selected: false }'
                + 'ListElement { itemIndex: 1; name: "Hole Filling"; vertices: 12; faces: 6; selected: true } }', host)
            right.history.listView.model = model
            waitForRendering(right)
            wait(50)
            verify(H.textItem(right.history, "V: 12 F: 6") !== null)
            var removes = H.findAll(right.history, function(o) { return o.source !== undefined && String(o.source).indexOf("icon_remove") !== -1 && o.visible })
            var restores = H.findAll(right.history, function(o) { return o.source !== undefined && String(o.source).indexOf("icon_restore") !== -1 && o.visible })
            compare(removes.length, 1)
            compare(restores.length, 1)
            mouseClick(restores[0])
            mouseClick(removes[0])
            compare(HistoryManagerClass.names(), ["load", "remove"])
            compare(HistoryManagerClass.last("load"), ["load", 0])
        }

        function test_statistics() {
            right.stack.currentIndex = 2
            UIClass.updateFileData("p.cbt", "2 MB", "3", "1", "0", "0", "0", "2", "1,204", "2,400", "1,204", "1", "0", "0", "8", "1,196")
            waitForRendering(right)
            verify(H.textItem(right.fileInfo, "2 MB") !== null)
            verify(H.textItem(right.fileInfo, "MAX MESH VERTICES:") !== null)
            verify(H.textItem(right.fileInfo, "1,196") !== null)
        }

        function test_duplicateSettingsParseCounts() {
            var dd = inventory.duplicateDetector
            UIClass.updateFileData("", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "")
            inventory.showPage(1)
            compare(UIClass.last("stopThumbnailProcessing"), ["stopThumbnailProcessing"])
            // Without a project "Find Duplicates" does not react.
            mouseClick(H.textItem(dd, "Find Duplicates"))
            compare(UIClass.last("dd"), [])
            UIClass.updateFileData("p.cbt", "", "", "", "", "", "", "1,234,567", "", "", "", "", "", "", "1,024", "2,048,000")
            compare(dd.minimumDuplicates.to, 1234567)
            compare(dd.meshVerticesThershold.from, 1024)
            compare(dd.meshVerticesThershold.to, 2048000)
            compare(dd.meshVerticesThershold.value, 1024)
            waitForRendering(dd)
            mouseClick(H.textItem(dd, "Find Duplicates"))
            var call = UIClass.last("dd")
            compare(call.slice(0, 5), ["dd", 1, 1024, 2, true])
            fuzzyCompare(call[5], 0.01, 1e-6)
        }

        // At the main window's inventory height the settings and their button are all on the page.
        function test_duplicateSettingsFitTheMainWindowPanel() {
            var oldHeight = inventory.height
            inventory.height = 230
            UIClass.updateFileData("p.cbt", "", "", "", "", "", "", "3", "", "", "", "", "", "", "1", "9")
            inventory.showPage(1)
            waitForRendering(inventory)
            var find = H.textItem(inventory.duplicateDetector, "Find Duplicates").parent
            verify(find.mapToItem(inventory, 0, find.height).y <= inventory.height)
            inventory.height = oldHeight
            inventory.showPage(0)
        }

        function test_duplicateResults() {
            var dd = inventory.duplicateDetector
            inventory.showPage(1)
            TestHelper.emitDuplicateGroups([{ vertices: 8, faces: 12, members: 4 }, { vertices: 24, faces: 44, members: 2 }])
            waitForRendering(dd)
            compare(dd.outlinerListViewItems, 2)
            compare(dd.maxDuplicatesItem, 2)
            verify(H.textItem(dd, "V: 24 F: 44") !== null)
            verify(H.textItem(dd, "#4") !== null)
            mouseClick(H.textItem(dd, "V: 24 F: 44"))
            compare(UIClass.last("ddOnSelectUniqueObject"), ["ddOnSelectUniqueObject", 1])
            compare(dd.currentUniqueIndex, 1)
            mouseClick(H.textItem(dd, "SORT BY V"))
            compare(UIClass.last("ddSortBy"), ["ddSortBy", 1])
            TestHelper.emitGrid("dd", [{ itemId: 5, name: "m5", isMesh: true, thumb: "qrc:/assets/images/icon_mesh.png" },
                                       { itemId: 6, name: "m6", isMesh: true, thumb: "qrc:/assets/images/icon_mesh.png" }])
            waitForRendering(dd)
            verify(H.button(dd, "Throw Out").disabled)
            mouseClick(H.textItem(dd.grid, "m5"))
            mouseClick(H.textItem(dd.grid, "m6"), 5, 5, Qt.LeftButton, Qt.ControlModifier)
            compare(dd.grid.currentItemId, [5, 6])
            verify(!H.button(dd, "Throw Out").disabled)
            compare(inventory.selectedMeshId, 6)
            compare(UIClass.last("ddOnSelectMesh"), ["ddOnSelectMesh", 6])
            compare(previewer.calls[previewer.calls.length - 1], ["loadMesh", 6])
            mouseClick(H.textItem(dd.grid, "m6"), 5, 5, Qt.LeftButton, Qt.ControlModifier)
            compare(dd.grid.currentItemId, [5])
            mouseClick(H.button(dd, "Throw Out"))
            compare(UIClass.last("ddThrowOutItem"), ["ddThrowOutItem", 1, [5]])
            mouseClick(H.button(dd, "Instantiate All"))
            compare(UIClass.names().slice(-2), ["ddInstantiateAll", "updateUIForScene"])
            TestHelper.emitNullModels()
            compare(dd.outlinerListViewItems, 0)
        }

        function test_assetManager() {
            inventory.selectedNodeId = 0
            inventory.showPage(2)
            compare(UIClass.names(), ["stopThumbnailProcessing", "updateAssetManager"])
            compare(UIClass.last("updateAssetManager"), ["updateAssetManager", 0])
            TestHelper.emitGrid("asset", [{ itemId: 7, name: "Door", isMesh: false, thumb: "" },
                                          { itemId: 8, name: "Handle", isMesh: true, thumb: "" }])
            waitForRendering(inventory)
            UIClass.clearCalls()
            mouseClick(H.textItem(inventory.assetManager, "Door"))
            compare(UIClass.names(), ["clearSelection", "checkNode", "updateAttributePanel", "highlightGridItems"])
            compare(UIClass.last("updateAttributePanel"), ["updateAttributePanel", 7, 0])
            mouseDoubleClickSequence(H.textItem(inventory.assetManager, "Door"))
            compare(UIClass.last("updateAssetManager"), ["updateAssetManager", 7])
            // A thumbnail that is not a readable image leaves the cell's picture alone.
            var bad = TestHelper.writeFile("not_an_image.png", "plain text")
            UIClass.updateAssetManagerThumbnail(7, false, bad)
            var image = H.find(inventory.assetManager.grid, function(o) { return o.source !== undefined && o.asynchronous === true })
            compare(String(image.source), "")
            // The outliner's pick follows into the asset manager while it is shown.
            UIClass.clearCalls()
            UIClass.updateNodeTreeSelected(4)
            compare(UIClass.last("updateAssetManager"), ["updateAssetManager", 4])
            compare(inventory.selectedNodeId, 4)
        }

        function test_meshQuality() {
            inventory.showPage(3)
            compare(UIClass.names(), ["stopThumbnailProcessing", "updateMeshQuality"])
            verify(!inventory.meshQuality.updated)
            UIClass.mqUpdateGroupListViewCounter(1, 2, 3, 4, 5)
            waitForRendering(inventory)
            wait(50)
            verify(H.textItem(inventory.meshQuality, "Medium Quality Meshes: 3") !== null)
            mouseClick(H.textItem(inventory.meshQuality, "Lowest Quality Meshes: 5"))
            compare(UIClass.last("selectMeshQualityGroup"), ["selectMeshQualityGroup", 4])
            mouseClick(H.button(inventory.meshQuality, "PREVIEW QUALITY HEATMAP ON THE SCENE"))
            compare(previewer.calls[previewer.calls.length - 1], ["loadNode", 1, "quality"])
        }

        function test_tabsTakeClicksOverTheChart() {
            // The chart is drawn larger than its page; its lower tab edge must still switch pages.
            inventory.showPage(0)
            waitForRendering(inventory)
            var tab = H.button(inventory, "DUPLICATE DETECTOR")
            mouseClick(tab, tab.width / 2, tab.height - 4)
            compare(inventory.stack.currentIndex, 1)
            inventory.showPage(0)
        }

        function test_barChart() {
            inventory.showPage(0)
            UIClass.updateVerticesChart(["3==24", "8"], [5, 2], 7)
            compare(inventory.chart.categoryAxis.categories, ["24", "8"])
            verify(inventory.chart.valueAxis.max >= 7)
            // Closing the project empties the chart.
            UIClass.updateVerticesChart([], [], 0)
            compare(inventory.chart.categoryAxis.categories, [])
            verify(!inventory.chart.categoryAxis.labelsVisible)
            compare(inventory.chart.chart.series(0).count, 0)
            UIClass.updateVerticesChart(["3==24"], [5], 7)
            verify(inventory.chart.categoryAxis.labelsVisible)
        }
    }
}
