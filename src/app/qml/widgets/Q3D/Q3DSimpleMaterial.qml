import Qt3D.Core 2.15
import Qt3D.Render 2.15

// Flat, unlit colour: the grid and the axis arrows.
Material {
    id: root
    property color maincolor: "red"

    parameters: [
        Parameter {
            name: "maincolor"
            value: Qt.vector3d(root.maincolor.r, root.maincolor.g, root.maincolor.b)
        }
    ]

    effect: Effect {
        FilterKey {
            id: forward
            name: "renderingStyle"
            value: "forward"
        }

        techniques: [
            Technique {
                filterKeys: [forward]
                graphicsApiFilter {
                    api: GraphicsApiFilter.OpenGL
                    profile: GraphicsApiFilter.CoreProfile
                    majorVersion: 3
                    minorVersion: 1
                }
                renderPasses: RenderPass {
                    shaderProgram: ShaderProgram {
                        vertexShaderCode: loadSource("qrc:/shaders/simpleColor.vert")
                        fragmentShaderCode: loadSource("qrc:/shaders/simpleColor.frag")
                    }
                }
            },
            Technique {
                filterKeys: [forward]
                graphicsApiFilter {
                    api: GraphicsApiFilter.OpenGL
                    profile: GraphicsApiFilter.NoProfile
                    majorVersion: 2
                    minorVersion: 0
                }
                renderPasses: RenderPass {
                    shaderProgram: ShaderProgram {
                        vertexShaderCode: loadSource("qrc:/shaders/simpleColorES2.vert")
                        fragmentShaderCode: loadSource("qrc:/shaders/simpleColorES2.frag")
                    }
                }
            },
            Technique {
                filterKeys: [forward]
                graphicsApiFilter {
                    api: GraphicsApiFilter.OpenGLES
                    profile: GraphicsApiFilter.CoreProfile
                    majorVersion: 2
                    minorVersion: 0
                }
                renderPasses: RenderPass {
                    shaderProgram: ShaderProgram {
                        vertexShaderCode: loadSource("qrc:/shaders/simpleColorES2.vert")
                        fragmentShaderCode: loadSource("qrc:/shaders/simpleColorES2.frag")
                    }
                }
            }
        ]
    }
}
