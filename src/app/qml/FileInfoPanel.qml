import QtQuick 2.12
import QtQuick.Controls 2.4
import "widgets"

// Scene statistics of the open project.
Rectangle {
    id: root
    property var values: ["", "", "", "", "", "", "", "", "", "", "", "", "", "", ""]
    readonly property var labels: ["FILE SIZE:", "NODES:", "MATERIALS:", "LIGHTS:", "CAMERAS:", "ANIMATIONS:", "MESHES:",
        "VERTICES:", "FACES:", "NORMALS:", "UV CHANNELS:", "TANGENTS:", "BI TANGENTS:", "MIN MESH VERTICES:",
        "MAX MESH VERTICES:"]

    width: 200
    color: "#212226"
    radius: 3

    Connections {
        target: UIClass
        function onUpdateFileData(projectName, fileSize, nodes, materials, lights, cameras, animations, meshes, vertices,
                                  faces, normals, uvs, tangents, bitangents, minMeshVert, maxMeshVert) {
            root.values = [fileSize, nodes, materials, lights, cameras, animations, meshes, vertices, faces, normals, uvs,
                           tangents, bitangents, minMeshVert, maxMeshVert]
        }
    }

    ScrollView {
        anchors.fill: parent
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        Column {
            x: 5
            y: 5
            width: root.width - 10

            Repeater {
                model: root.labels.length
                WidgetAttributeItem {
                    x: 4
                    width: parent.width - 4
                    height: 26
                    fontSize: 10
                    text: root.labels[index]
                    value: root.values[index]
                }
            }
        }
    }
}
