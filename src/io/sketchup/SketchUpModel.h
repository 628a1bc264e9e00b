#pragma once
// In-memory SketchUp models served by the reading calls of SketchUpApi.h.
//
// A model is built with the add* functions, then registered under a file path;
// SUModelCreateFromFile on exactly that path (UTF-8) opens it. This is how
// tests (and any future reader of the file format) hand a model to the importer.
// Records are held so that their addresses never change while the model lives
// (definitions and materials are referred to by pointer).

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace sketchup {

struct Point
{
    double x = 0, y = 0, z = 0;
};

// Column-major 4x4 matrix, as the reading calls deliver it.
using Transform = std::array<double, 16>;
Transform identityTransform();
Transform translationTransform(double x, double y, double z);

struct Material
{
    std::string name;
    bool hasColor = false;
    uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct Face
{
    std::vector<Point> outerLoop;          // corners in order; the winding gives the front side
    const Material *frontMaterial = nullptr;
};

struct Group;
struct ComponentDefinition;

struct ComponentInstance
{
    const ComponentDefinition *definition = nullptr;
    Transform transform = identityTransform();
    bool hasTransform = true; // false: the transformation cannot be read
};

struct Entities
{
    std::vector<Face> faces;
    std::vector<std::unique_ptr<Group>> groups;
    std::vector<ComponentInstance> instances;

    Face &addFace(std::vector<Point> outerLoop, const Material *frontMaterial = nullptr);
    Group &addGroup(const std::string &name, const Transform &transform = identityTransform());
    ComponentInstance &addInstance(const ComponentDefinition &definition,
                                   const Transform &transform = identityTransform());
};

struct Group
{
    std::string name;
    Transform transform = identityTransform();
    bool hasTransform = true;
    Entities entities;
};

struct ComponentDefinition
{
    std::string name;
    std::string guid;
    Entities entities;
};

struct Model
{
    std::string name;
    std::deque<Material> materials;
    std::deque<ComponentDefinition> definitions;
    Entities entities;

    // A material without colour (as texture-only materials are).
    Material &addMaterial(const std::string &name);
    Material &addMaterial(const std::string &name, uint8_t red, uint8_t green, uint8_t blue);
    ComponentDefinition &addDefinition(const std::string &name, const std::string &guid);
};

// Makes `model` the content of the file `path` (UTF-8, compared as given).
// Registering again under the same path replaces the earlier model.
void registerModel(const std::string &path, std::shared_ptr<const Model> model);
void unregisterModel(const std::string &path);

// Why the last failed call of this thread failed (empty when none failed yet).
std::string lastErrorText();

} // namespace sketchup
