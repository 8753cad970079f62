/*
 * Turns JSON descriptions into live scene objects. A document is checked as a whole before it
 * becomes a template, so building can read node keys without repeating the checks. Instantiation
 * then takes three passes: create all objects and components, let each component read its fields,
 * and finally wake the tree. That order lets a field refer to an object that appears later in the
 * document, and lets Awake see fields already set. The contents of "fields" are not checked up
 * front, so the readers fall back or return null on a wrong type.
 */
#include "engine/scene/Template.h"

#include <fmt/format.h>

#include "engine/app/Resources.h"
#include "engine/log/Log.h"
#include "engine/scene/Component.h"
#include "engine/scene/SceneObject.h"

namespace engine {

namespace {

// The root is depth 0, so a node 64 steps below it passes and one at 65 is refused. This also
// bounds the recursion in Build.
constexpr int kMaxDepth = 64;
constexpr size_t kMaxNodes = 100000;

using json = nlohmann::json;

// Always throws, so code after a failed check is not reached and can rely on the checked type.
void Fail(const std::string& tpl, const std::string& where, const std::string& what) {
    throw TemplateError(fmt::format("Template::FromJson(): template '{}': {}{}; fix the template",
                                    tpl, where.empty() ? "" : where + ": ", what));
}

bool IsVec(const json& v, size_t n) {
    if (!v.is_array() || v.size() != n) return false;
    for (auto& e : v)
        if (!e.is_number()) return false;
    return true;
}

// The count is passed by reference and adds up over the whole tree, while depth and path belong to
// the current branch. The path leaves out the root: child b of child a is reported as "a/b".
void ValidateNode(const json& node, const std::string& tpl, const std::string& path, int depth,
                  size_t& count) {
    if (depth > kMaxDepth) Fail(tpl, path, "nesting deeper than 64 levels");
    if (++count > kMaxNodes) Fail(tpl, "", "more than 100000 objects");
    if (!node.is_object()) Fail(tpl, path, "an object node must be a JSON object");
    if (auto it = node.find("name"); it != node.end() && !it->is_string())
        Fail(tpl, path, "\"name\" must be a string");
    if (auto it = node.find("active"); it != node.end() && !it->is_boolean())
        Fail(tpl, path, "\"active\" must be true or false");
    for (const char* key : {"position", "rotation", "scale"})
        if (auto it = node.find(key); it != node.end() && !IsVec(*it, 3))
            Fail(tpl, path, fmt::format("\"{}\" must be an array of 3 numbers", key));
    if (auto it = node.find("components"); it != node.end()) {
        if (!it->is_array()) Fail(tpl, path, "\"components\" must be an array");
        for (auto& c : *it) {
            if (!c.is_object() || !c.contains("type") || !c["type"].is_string())
                Fail(tpl, path, "each component needs a string \"type\"");
            if (auto f = c.find("fields"); f != c.end() && !f->is_object())
                Fail(tpl, path,
                     "\"fields\" of " + c["type"].get<std::string>() + " must be an object");
        }
    }
    if (auto it = node.find("children"); it != node.end()) {
        if (!it->is_array()) Fail(tpl, path, "\"children\" must be an array");
        for (auto& ch : *it) {
            // The child has not been validated yet, so its name is read only after its type is
            // tested. A child without a usable name shows as "?" in the path.
            std::string name = ch.is_object() && ch.contains("name") && ch["name"].is_string()
                                   ? ch["name"].get<std::string>()
                                   : "?";
            ValidateNode(ch, tpl, path.empty() ? name : path + "/" + name, depth + 1, count);
        }
    }
}

// For node transforms the array shape was checked during validation. For component fields it was
// not, and the fallback covers a wrong length or a non-number.
Vec3 ToVec3(const json& v, Vec3 fallback) {
    if (!IsVec(v, 3)) return fallback;
    return {v[0].get<float>(), v[1].get<float>(), v[2].get<float>()};
}

// Remembers where a component's fields are until the whole tree exists. The pointer leads into the
// template's own JSON, so the template must stay alive during Instantiate.
struct Pending {
    Component* component;
    const json* fields;
};

// Relies on ValidateNode having passed: the reads of "name", "active" and "type" assume the right
// JSON types. Objects are created parent first, in document order.
SceneObject* Build(const json& node, SceneObject* parent, std::vector<Pending>& pending,
                   const std::string& tpl) {
    std::string name = node.value("name", std::string("Object"));
    SceneObject* obj = SceneObject::Create(name, parent);
    obj->SetActive(node.value("active", true));
    if (auto it = node.find("position"); it != node.end()) obj->localPosition = ToVec3(*it, {});
    if (auto it = node.find("rotation"); it != node.end()) obj->localEulerAngles = ToVec3(*it, {});
    if (auto it = node.find("scale"); it != node.end()) obj->localScale = ToVec3(*it, {1, 1, 1});
    if (auto it = node.find("components"); it != node.end()) {
        for (auto& c : *it) {
            std::string type = c["type"].get<std::string>();
            auto comp = ComponentRegistry::Create(type);
            // An unknown type costs only this component; the object, its other components and its
            // children are still built.
            if (!comp) {
                Log::Error(
                    fmt::format("Instantiate(): template '{}': unknown component type '{}' on '{}' "
                                "(skipped); register the type or fix the template",
                                tpl, type, name));
                continue;
            }
            // Attached without Awake, because the fields are not read yet and referenced objects
            // may not exist.
            Component* raw = obj->Attach(std::move(comp), false);
            // Static, so the address stored for a component without "fields" is still valid after
            // Build returns.
            static const json kEmpty = json::object();
            auto f = c.find("fields");
            pending.push_back({raw, f != c.end() ? &*f : &kEmpty});
        }
    }
    if (auto it = node.find("children"); it != node.end())
        for (auto& ch : *it) Build(ch, obj, pending, tpl);
    return obj;
}

}  // namespace

std::shared_ptr<const Template> Template::Parse(const std::string& text, const std::string& name) {
    // With exceptions turned off, bad JSON comes back as a discarded value, which lets the error
    // name the template.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded())
        throw TemplateError("Template::Parse(): template '" + name +
                            "' is not valid JSON; fix the template");
    return FromJson(std::move(doc), name);
}

std::shared_ptr<const Template> Template::FromJson(nlohmann::json doc, const std::string& name) {
    size_t count = 0;
    // Runs before the template object is made, so a document that fails never yields a template.
    ValidateNode(doc, name, "", 0, count);
    std::shared_ptr<Template> t(new Template());
    t->name_ = name;
    t->root_ = std::move(doc);
    return t;
}

SceneObject* Instantiate(const Template& tpl, SceneObject* parent) {
    std::vector<Pending> pending;
    SceneObject* root = Build(tpl.Root(), parent, pending, tpl.Name());
    for (auto& p : pending) {
        // Caught per component: a failed read is logged, the values it had already set remain, and
        // the component still takes part in the Awake pass.
        try {
            p.component->ReadFields(FieldReader(*p.fields, root));
        } catch (const std::exception& e) {
            Log::Error(fmt::format("Instantiate(): template '{}': fields of {}: {}", tpl.Name(),
                                   p.component->TypeName(), e.what()));
        }
    }
    // Under an inactive parent nothing wakes here, since AwakeAll requires each object to be
    // active in the hierarchy.
    root->AwakeAll();
    return root;
}

SceneObject* Instantiate(const Template& tpl, SceneObject* parent, Vec3 position, Vec3 rotation) {
    SceneObject* obj = Instantiate(tpl, parent);
    // Applied after the tree has woken, so an Awake sees the template's own position and rotation,
    // not these. The template's scale is kept.
    obj->localPosition = position;
    obj->localEulerAngles = rotation;
    return obj;
}

bool FieldReader::Has(const std::string& key) const {
    return fields_.contains(key);
}

const nlohmann::json* FieldReader::Raw(const std::string& key) const {
    auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : &*it;
}

// The scalar readers return the fallback both for a missing key and for a wrong type. Float
// accepts 3 as well as 3.5, but Int refuses 3.0 because JSON holds it as a floating-point number.
float FieldReader::Float(const std::string& key, float fallback) const {
    auto* v = Raw(key);
    return v && v->is_number() ? v->get<float>() : fallback;
}
int FieldReader::Int(const std::string& key, int fallback) const {
    auto* v = Raw(key);
    return v && v->is_number_integer() ? v->get<int>() : fallback;
}
bool FieldReader::Bool(const std::string& key, bool fallback) const {
    auto* v = Raw(key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}
std::string FieldReader::String(const std::string& key, const std::string& fallback) const {
    auto* v = Raw(key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
}
Vec2 FieldReader::Vector2(const std::string& key, Vec2 fallback) const {
    auto* v = Raw(key);
    if (!v || !IsVec(*v, 2)) return fallback;
    return {(*v)[0].get<float>(), (*v)[1].get<float>()};
}
Vec3 FieldReader::Vector3(const std::string& key, Vec3 fallback) const {
    auto* v = Raw(key);
    return v ? ToVec3(*v, fallback) : fallback;
}

SceneObject* FieldReader::Resolve(const nlohmann::json& ref) const {
    if (!ref.is_object() || !ref.contains("ref") || !ref["ref"].is_string()) return nullptr;
    // Paths start below the instantiated root and leave out its name; an empty "ref" gives the
    // root itself. Objects outside this instance's subtree cannot be reached.
    return root_->FindChild(ref["ref"].get<std::string>());
}

Component* FieldReader::ResolveComponent(const nlohmann::json& ref) const {
    SceneObject* obj = Resolve(ref);
    if (!obj) return nullptr;
    auto it = ref.find("component");
    if (it == ref.end() || !it->is_string()) {
        // Without a component name the reference means the first component on the object in order
        // of addition, so reordering them in the template changes the result.
        auto comps = obj->Components();
        return comps.empty() ? nullptr : comps.front();
    }
    return obj->GetComponent(it->get<std::string>());
}

SceneObject* FieldReader::Object(const std::string& key) const {
    auto* v = Raw(key);
    return v ? Resolve(*v) : nullptr;
}

std::vector<SceneObject*> FieldReader::Objects(const std::string& key) const {
    std::vector<SceneObject*> out;
    auto* v = Raw(key);
    if (v && v->is_array())
        for (auto& e : *v) out.push_back(Resolve(e));
    return out;
}

Component* FieldReader::ComponentRef(const std::string& key) const {
    auto* v = Raw(key);
    return v ? ResolveComponent(*v) : nullptr;
}

std::vector<Component*> FieldReader::ComponentRefs(const std::string& key) const {
    std::vector<Component*> out;
    auto* v = Raw(key);
    if (v && v->is_array())
        for (auto& e : *v) out.push_back(ResolveComponent(e));
    return out;
}

std::shared_ptr<const Template> FieldReader::TemplateRef(const std::string& key) const {
    auto* v = Raw(key);
    if (!v || !v->is_object()) return nullptr;
    try {
        // An inline template wins over a resource name. It is copied and validated again on each
        // call, and takes the field's key as its name in error messages.
        if (auto it = v->find("template"); it != v->end()) return Template::FromJson(*it, key);
        if (auto it = v->find("resource"); it != v->end() && it->is_string())
            return Resources::LoadTemplate(it->get<std::string>());
    } catch (const std::exception& e) {
        // A broken nested template is logged and read as null, so the component's remaining fields
        // can still be read.
        Log::Error(fmt::format("FieldReader::TemplateRef(): field '{}': {}", key, e.what()));
    }
    return nullptr;
}

}  // namespace engine
