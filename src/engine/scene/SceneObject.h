// SceneObject: a named node of the scene tree with components and a local transform.
//
//   auto* root = engine::SceneObject::Create("UI");
//   auto* child = engine::SceneObject::Create("root_loading", root);
//   auto* text = child->AddComponent<engine::Text>();
//   engine::SceneObject::Destroy(child);          // at the end of the frame
//
// The scene owns its root objects and every parent owns its children. Objects live until
// destroyed or until the scene is unloaded (LoadScene) unless marked DontDestroyOnLoad.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/scene/Component.h"
#include "engine/scene/Math.h"

namespace engine {

class SceneObject {
public:
    // A new active object under `parent` (a root object without one).
    static SceneObject* Create(std::string name, SceneObject* parent = nullptr);
    // The first active object of that name, searching the whole scene depth first; null if none.
    static SceneObject* Find(std::string_view name);
    static const std::vector<SceneObject*>& Roots();
    // Destroys the object at the end of the frame (OnDestroy of its components then).
    static void Destroy(SceneObject* obj);
    static void DestroyImmediate(SceneObject* obj);
    // Unloads every root object not marked DontDestroyOnLoad (immediately).
    static void UnloadScene();
    // Destroys every object (tests).
    static void ClearAll();

    const std::string& Name() const { return name_; }
    void SetName(std::string n) { name_ = std::move(n); }

    bool ActiveSelf() const { return active_; }
    bool ActiveInHierarchy() const;
    void SetActive(bool on) { active_ = on; }
    bool Destroyed() const { return destroyed_; }

    SceneObject* Parent() const { return parent_; }
    // Moves the object under `parent` (null: to the roots), keeping its local transform.
    void SetParent(SceneObject* parent);
    size_t ChildCount() const { return children_.size(); }
    SceneObject* Child(size_t index) const;
    // A descendant by path of names ("a/b"); null if none.
    SceneObject* FindChild(std::string_view path) const;
    std::vector<SceneObject*> Children() const;

    void DontDestroyOnLoad();
    bool KeptOnLoad() const { return keepOnLoad_; }

    Vec3 localPosition{};
    Vec3 localEulerAngles{};  // degrees
    Vec3 localScale{1, 1, 1};

    // Components. Awake runs at once when the object is active in the hierarchy.
    template <class T>
    T* AddComponent() {
        static_assert(std::is_base_of_v<Component, T>);
        return static_cast<T*>(Attach(std::make_unique<T>(), true));
    }
    Component* AddComponent(const std::string& typeName);  // null when unknown
    template <class T>
    T* GetComponent() const {
        for (auto& c : components_)
            if (!c->destroyed_)
                if (auto* t = dynamic_cast<T*>(c.get())) return t;
        return nullptr;
    }
    template <class T>
    T* GetComponentInChildren() const {
        if (auto* t = GetComponent<T>()) return t;
        for (auto& ch : children_)
            if (auto* t = ch->GetComponentInChildren<T>()) return t;
        return nullptr;
    }
    Component* GetComponent(std::string_view typeName) const;
    std::vector<Component*> Components() const;
    void RemoveComponent(Component* c);     // destroyed at the end of the frame
    void RemoveComponentNow(Component* c);  // OnDestroy and removal at once

    // Used by template instantiation: attach without Awake, Awake later.
    Component* Attach(std::unique_ptr<Component> c, bool awakeNow);
    void AwakeAll();  // Awake of every component not yet awoken, in this subtree, depth first

    ~SceneObject();

private:
    explicit SceneObject(std::string name) : name_(std::move(name)) {}
    friend class FrameLoop;
    void DestroyComponentsNow();
    std::unique_ptr<SceneObject> DetachFromParent();
    void MarkDestroyed();

    std::string name_;
    bool active_ = true;
    bool destroyed_ = false;
    bool keepOnLoad_ = false;
    SceneObject* parent_ = nullptr;
    std::vector<std::unique_ptr<SceneObject>> children_;
    std::vector<std::unique_ptr<Component>> components_;
};

// Call by name: calls `method` with `argument` on the first component of the active object
// named `objectName` that has it. An unknown object or method is an error in the engine's log.
bool SendMessage(std::string_view objectName, std::string_view method, const std::string& argument);

}  // namespace engine
