import Qt3D.Core 2.15
import Qt3D.Render 2.15

Camera {
    id: mainCamera
    projectionType: CameraLens.PerspectiveProjection
    fieldOfView: 45
    nearPlane: 0.1
    farPlane: 100000.0
    viewCenter: Qt.vector3d(0.0, 0.0, 0.0)
    upVector: Qt.vector3d(0.0, 0.0, 1.0)
    position: Qt.vector3d(-75.0, -100.0, 75.0)
}
