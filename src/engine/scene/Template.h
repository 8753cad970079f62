// Templates: JSON documents of an object tree with components and their serialized fields.
//
//   {"name": "Dialog", "active": true, "position": [0,0,0], "rotation": [0,0,0], "scale": [1,1,1],
//    "components": [{"type": "BaseSysTip", "fields": {"txt": {"ref": "Body", "component": "Text"},
//                                                      "btn": {"ref": "Link"}}}],
//    "children": [{"name": "Body", "components": [{"type": "Text"}]}, {"name": "Link"}]}
//
//   auto tpl = engine::Template::Parse(text, "Prefabs/Dialog");   // throws TemplateError
//   SceneObject* obj = engine::Instantiate(*tpl, parent);
//
// A reference {"ref": PATH} names an object of the same template by its path of names from the
// template's root ("" or "." is the root itself); with "component": TYPE it names that object's
// component of that type. Fields are set on every component before any Awake runs.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/scene/Math.h"

namespace engine {

class SceneObject;
class Component;

class TemplateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Template {
public:
    // Validates the whole tree (names, component types known or not, field shapes, references
    // resolvable, depth and size limits); throws TemplateError naming the template and the fault.
    static std::shared_ptr<const Template> Parse(const std::string& text, const std::string& name);
    static std::shared_ptr<const Template> FromJson(nlohmann::json doc, const std::string& name);

    const std::string& Name() const { return name_; }
    const nlohmann::json& Root() const { return root_; }

private:
    Template() = default;
    std::string name_;
    nlohmann::json root_;
};

// Instantiates `tpl` under `parent` (a root object without one). Unknown component types are
// an error in the log and are skipped. Returns the new root object.
SceneObject* Instantiate(const Template& tpl, SceneObject* parent = nullptr);
SceneObject* Instantiate(const Template& tpl, SceneObject* parent, Vec3 position, Vec3 rotation);

// What a component sees of its serialized fields.
class FieldReader {
public:
    FieldReader(const nlohmann::json& fields, SceneObject* templateRoot)
        : fields_(fields), root_(templateRoot) {}

    bool Has(const std::string& key) const;
    const nlohmann::json* Raw(const std::string& key) const;  // null when absent

    // Typed values; `fallback` when absent or of another kind.
    float Float(const std::string& key, float fallback = 0) const;
    int Int(const std::string& key, int fallback = 0) const;
    bool Bool(const std::string& key, bool fallback = false) const;
    std::string String(const std::string& key, const std::string& fallback = "") const;
    Vec2 Vector2(const std::string& key, Vec2 fallback = {}) const;
    Vec3 Vector3(const std::string& key, Vec3 fallback = {}) const;

    // References (null / empty when absent or unresolvable).
    SceneObject* Object(const std::string& key) const;
    std::vector<SceneObject*> Objects(const std::string& key) const;  // array of references
    Component* ComponentRef(const std::string& key) const;
    template <class T>
    T* Ref(const std::string& key) const {
        return dynamic_cast<T*>(ComponentRef(key));
    }
    template <class T>
    std::vector<T*> Refs(const std::string& key) const {
        std::vector<T*> out;
        for (Component* c : ComponentRefs(key)) out.push_back(dynamic_cast<T*>(c));
        return out;
    }
    std::vector<Component*> ComponentRefs(const std::string& key) const;

    // A reader of nested fields (an element of an array of records) whose references resolve
    // in the same template. `fields` must outlive the reader.
    FieldReader Nested(const nlohmann::json& fields) const { return FieldReader(fields, root_); }

    // Another template, embedded in place ({"template": {...}}) or named as a built-in
    // resource ({"resource": "Prefabs/Logo"}); null when absent or invalid (logged).
    std::shared_ptr<const Template> TemplateRef(const std::string& key) const;

private:
    SceneObject* Resolve(const nlohmann::json& ref) const;
    Component* ResolveComponent(const nlohmann::json& ref) const;
    const nlohmann::json& fields_;
    SceneObject* root_;
};

}  // namespace engine
