/*
 * Keeps the scene as a tree of owning pointers and controls when components wake and die.
 * Ownership of a node sits in its parent's child list or in the global root list, and moving or
 * destroying a node first takes it out of that list. New components are registered with the frame
 * loop before Awake, and unregistered before OnDestroy. Deferred destruction is handed to the
 * frame loop, while the immediate forms do the work before they return. Named messages from
 * outside reach a component through the same active-object search that Find uses.
 */
#include "engine/scene/SceneObject.h"

#include <algorithm>

#include "engine/log/Log.h"
#include "engine/loop/FrameLoop.h"

namespace engine {

namespace {
// The owning list and a raw-pointer mirror of it, kept so that Roots() can return a reference.
// Refresh must follow each change to the owning list, or the mirror holds stale pointers.
struct SceneState {
    std::vector<std::unique_ptr<SceneObject>> roots;
    std::vector<SceneObject*> rootView;
    void Refresh() {
        rootView.clear();
        for (auto& r : roots) rootView.push_back(r.get());
    }
};
SceneState& Scene() {
    static SceneState* s = new SceneState();
    return *s;
}

// Checks a node before its children, in list order. An inactive or destroyed node hides its whole
// subtree, even if a child below it is active and has the name.
SceneObject* FindIn(SceneObject* obj, std::string_view name) {
    if (!obj->ActiveSelf() || obj->Destroyed()) return nullptr;
    if (obj->Name() == name) return obj;
    for (size_t i = 0; i < obj->ChildCount(); ++i)
        if (SceneObject* f = FindIn(obj->Child(i), name)) return f;
    return nullptr;
}
}  // namespace

SceneObject* SceneObject::Create(std::string name, SceneObject* parent) {
    std::unique_ptr<SceneObject> obj(new SceneObject(std::move(name)));
    SceneObject* raw = obj.get();
    if (parent) {
        raw->parent_ = parent;
        parent->children_.push_back(std::move(obj));
    } else {
        Scene().roots.push_back(std::move(obj));
        Scene().Refresh();
    }
    return raw;
}

SceneObject* SceneObject::Find(std::string_view name) {
    for (auto& r : Scene().roots)
        if (SceneObject* f = FindIn(r.get(), name)) return f;
    return nullptr;
}

const std::vector<SceneObject*>& SceneObject::Roots() {
    return Scene().rootView;
}

bool SceneObject::ActiveInHierarchy() const {
    for (const SceneObject* o = this; o; o = o->parent_)
        if (!o->active_ || o->destroyed_) return false;
    return true;
}

SceneObject* SceneObject::Child(size_t index) const {
    return index < children_.size() ? children_[index].get() : nullptr;
}

std::vector<SceneObject*> SceneObject::Children() const {
    std::vector<SceneObject*> out;
    for (auto& c : children_) out.push_back(c.get());
    return out;
}

// Walks one name per step: "a/b" looks for a among the children, then for b below it. Empty parts
// and "." are skipped, so "a//b" gives the same result and an empty path returns this object.
// Unlike Find, it also matches inactive children.
SceneObject* SceneObject::FindChild(std::string_view path) const {
    const SceneObject* cur = this;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        const SceneObject* next = nullptr;
        for (auto& c : cur->children_)
            if (c->name_ == part && !c->destroyed_) {
                next = c.get();
                break;
            }
        if (!next) return nullptr;
        cur = next;
    }
    return const_cast<SceneObject*>(cur);
}

// Hands ownership to the caller, so dropping the result frees the whole subtree. The parent
// pointer is left as it was; SetParent overwrites it afterwards.
std::unique_ptr<SceneObject> SceneObject::DetachFromParent() {
    auto& list = parent_ ? parent_->children_ : Scene().roots;
    auto it = std::find_if(list.begin(), list.end(), [&](auto& p) { return p.get() == this; });
    if (it == list.end()) return nullptr;
    std::unique_ptr<SceneObject> self = std::move(*it);
    list.erase(it);
    if (!parent_) Scene().Refresh();
    return self;
}

void SceneObject::SetParent(SceneObject* parent) {
    if (parent == parent_) return;
    // Climbs from the new parent to its root. Meeting this object on the way means the parent lies
    // in its own subtree, and the move would cut both off from the scene.
    for (SceneObject* p = parent; p; p = p->parent_)
        if (p == this) return;  // no cycles
    auto self = DetachFromParent();
    if (!self) return;
    parent_ = parent;
    if (parent) {
        parent->children_.push_back(std::move(self));
    } else {
        Scene().roots.push_back(std::move(self));
        Scene().Refresh();
    }
}

void SceneObject::DontDestroyOnLoad() {
    // The mark goes on the topmost ancestor because UnloadScene looks at root objects alone, so
    // one call on a child keeps its entire tree.
    SceneObject* root = this;
    while (root->parent_) root = root->parent_;
    root->keepOnLoad_ = true;
}

Component* SceneObject::Attach(std::unique_ptr<Component> c, bool awakeNow) {
    Component* raw = c.get();
    // The owner is set before registration and Awake, so Object() already works inside Awake.
    raw->object_ = this;
    components_.push_back(std::move(c));
    FrameLoop::Instance().RegisterComponent(raw);
    if (awakeNow && ActiveInHierarchy()) {
        // Set before the call, so an AwakeAll reached from inside Awake does not wake the
        // component a second time.
        raw->awoken_ = true;
        raw->Awake();
    }
    return raw;
}

void SceneObject::AwakeAll() {
    // Index loops: an Awake may add components or children.
    for (size_t i = 0; i < components_.size(); ++i) {
        Component* c = components_[i].get();
        // Activity is tested again for each component because an earlier Awake may have switched
        // the object or an ancestor off. Those skipped keep their flag clear, and a later AwakeAll
        // can still wake them.
        if (!c->awoken_ && !c->destroyed_ && ActiveInHierarchy()) {
            c->awoken_ = true;
            c->Awake();
        }
    }
    for (size_t i = 0; i < children_.size(); ++i) children_[i]->AwakeAll();
}

Component* SceneObject::AddComponent(const std::string& typeName) {
    auto c = ComponentRegistry::Create(typeName);
    if (!c) {
        Log::Error("SceneObject::AddComponent(): unknown component type '" + typeName + "' on '" +
                   name_ + "'; register the type before adding it");
        return nullptr;
    }
    return Attach(std::move(c), true);
}

Component* SceneObject::GetComponent(std::string_view typeName) const {
    for (auto& c : components_)
        if (!c->destroyed_ && c->typeName_ == typeName) return c.get();
    return nullptr;
}

std::vector<Component*> SceneObject::Components() const {
    std::vector<Component*> out;
    for (auto& c : components_)
        if (!c->destroyed_) out.push_back(c.get());
    return out;
}

void SceneObject::RemoveComponent(Component* c) {
    if (!c || c->object_ != this || c->destroyed_) return;
    FrameLoop::Instance().ScheduleDestroy(c);
}

void SceneObject::RemoveComponentNow(Component* c) {
    auto it =
        std::find_if(components_.begin(), components_.end(), [&](auto& p) { return p.get() == c; });
    if (it == components_.end()) return;
    // Taken out of the list before OnDestroy runs, so lookups made there no longer find the
    // component. It stays alive in this local until the function returns.
    std::unique_ptr<Component> owned = std::move(*it);
    components_.erase(it);
    if (!owned->destroyed_) {
        owned->destroyed_ = true;
        owned->routines_.clear();
        FrameLoop::Instance().UnregisterComponent(owned.get());
        // OnDestroy is paired with Awake: a component that never woke, for example on an inactive
        // object, is removed without the callback.
        if (owned->awoken_) {
            try {
                owned->OnDestroy();
            } catch (...) {
                Log::ReportUnhandled(std::current_exception());
            }
        }
    }
}

void SceneObject::MarkDestroyed() {
    destroyed_ = true;
    for (auto& c : children_) c->MarkDestroyed();
}

void SceneObject::DestroyComponentsNow() {
    // Descendants go first, so a child's OnDestroy can still use the components of its parents.
    for (auto& ch : children_) ch->DestroyComponentsNow();
    // Destroy in reverse order of addition; OnDestroy may still look at siblings.
    for (auto it = components_.rbegin(); it != components_.rend(); ++it) {
        Component* c = it->get();
        if (c->destroyed_) continue;
        c->destroyed_ = true;
        c->routines_.clear();
        FrameLoop::Instance().UnregisterComponent(c);
        if (c->awoken_) {
            try {
                c->OnDestroy();
            } catch (...) {
                Log::ReportUnhandled(std::current_exception());
            }
        }
    }
}

void SceneObject::Destroy(SceneObject* obj) {
    if (!obj || obj->destroyed_) return;
    FrameLoop::Instance().ScheduleDestroy(obj);
}

void SceneObject::DestroyImmediate(SceneObject* obj) {
    if (!obj) return;
    // OnDestroy runs while the subtree is still linked and not yet marked destroyed, so callbacks
    // can still walk it. Marking and detaching come after.
    obj->DestroyComponentsNow();
    obj->MarkDestroyed();
    auto owned = obj->DetachFromParent();
    // `owned` goes out of scope here and frees the subtree.
}

void SceneObject::UnloadScene() {
    // Collected first because DestroyImmediate erases from the root list, which would break a loop
    // running over it.
    std::vector<SceneObject*> doomed;
    for (auto& r : Scene().roots)
        if (!r->keepOnLoad_) doomed.push_back(r.get());
    for (SceneObject* o : doomed) DestroyImmediate(o);
}

void SceneObject::ClearAll() {
    // A copy, since each destroyed root rebuilds the view.
    std::vector<SceneObject*> all = Scene().rootView;
    for (SceneObject* o : all) DestroyImmediate(o);
}

SceneObject::~SceneObject() {
    // Destroyed without DestroyImmediate (static teardown): unregister quietly.
    for (auto& c : components_)
        if (!c->destroyed_) {
            c->destroyed_ = true;
            FrameLoop::Instance().UnregisterComponent(c.get());
        }
}

bool SendMessage(std::string_view objectName, std::string_view method,
                 const std::string& argument) {
    SceneObject* obj = SceneObject::Find(objectName);
    if (!obj) {
        Log::Error("SendMessage(): no active object named '" + OutsideText(objectName) +
                   "' to receive " + OutsideText(method) +
                   "; the call is dropped (check the caller's object name)");
        return false;
    }
    for (Component* c : obj->Components()) {
        try {
            // The first component that has the method ends the search. If that method throws, the
            // failure is logged and the message still counts as delivered, so no later component
            // receives it.
            if (c->InvokeByName(method, argument)) return true;
        } catch (...) {
            Log::ReportUnhandled(std::current_exception());
            return true;
        }
    }
    Log::Error("SendMessage(): object '" + OutsideText(objectName) + "' has no method '" +
               OutsideText(method) + "'; the call is dropped (check the caller's method name)");
    return false;
}

}  // namespace engine
