// Component: behaviour attached to a SceneObject, with the engine's callbacks.
//
//   class Spinner : public engine::Component {
//       void Update() override { Object()->localEulerAngles.z += 1; }
//   };
//   ENGINE_REGISTER_COMPONENT(Spinner)          // in the .cpp: templates may name "Spinner"
//   obj->AddComponent<Spinner>();
//
// Callbacks: Awake (creation, once the fields are set), Start (before the first Update),
// Update (every frame), FixedUpdate (every physics step), OnDestroy. Routines started with
// StartRoutine end with the component.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/tasks/Task.h"

namespace engine {

class SceneObject;
class FieldReader;

class Component {
public:
    virtual ~Component();
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    SceneObject* Object() const { return object_; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool on) { enabled_ = on; }
    bool Destroyed() const { return destroyed_; }
    // Enabled, not destroyed, and its object active in the hierarchy.
    bool IsActiveAndEnabled() const;

    // The registered type name ("" for types never registered).
    const std::string& TypeName() const { return typeName_; }

    // Runs `routine` as part of this component: it is destroyed (its waits withdrawn) when the
    // component is; a failure goes to the unhandled-failure log.
    void StartRoutine(Task<void> routine);
    void StopAllRoutines();

    // Call by name: the outside (Java side, web page) calls a public method with one text.
    // Returns false when this component has no such method.
    [[nodiscard]] bool InvokeByName(std::string_view method, const std::string& argument);

    // Serialized fields of a template (see Template.h); called before Awake.
    virtual void ReadFields(const FieldReader& fields);

protected:
    Component() = default;
    virtual void Awake() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void FixedUpdate() {}
    virtual void OnDestroy() {}

    // Makes `method` callable by name.
    void RegisterCallable(std::string method, std::function<void(const std::string&)> fn);

private:
    friend class SceneObject;
    friend class FrameLoop;
    friend class ComponentRegistry;
    SceneObject* object_ = nullptr;
    std::string typeName_;
    bool enabled_ = true;
    bool awoken_ = false;
    bool started_ = false;
    bool destroyed_ = false;
    std::vector<Task<void>> routines_;
    std::unordered_map<std::string, std::function<void(const std::string&)>> callables_;
};

// Maps a type name to a factory, so templates can name component types (also types that
// hot-update code registers when it is loaded).
class ComponentRegistry {
public:
    using Factory = std::function<std::unique_ptr<Component>()>;
    static void Register(const std::string& typeName, Factory factory);
    static void Unregister(const std::string& typeName);
    static bool Has(const std::string& typeName);
    // Null when the type is unknown.
    static std::unique_ptr<Component> Create(const std::string& typeName);
};

namespace detail {
template <class T>
struct ComponentRegistrar {
    explicit ComponentRegistrar(const char* name) {
        ComponentRegistry::Register(name, [] { return std::make_unique<T>(); });
    }
};
}  // namespace detail

#define ENGINE_REGISTER_COMPONENT_AS(Type, Name) \
    static ::engine::detail::ComponentRegistrar<Type> engineRegistrar_##Type{Name};
#define ENGINE_REGISTER_COMPONENT(Type) ENGINE_REGISTER_COMPONENT_AS(Type, #Type)

}  // namespace engine
