/*
 * Runs a component's coroutines, lets outside code call its methods by text name, and maps type
 * names to factories for the whole process. A routine is wrapped so that its failure ends in the
 * log, then held until it completes or the component drops it. One mutex guards the factory table;
 * a component's own routines and callables have no lock.
 */
#include "engine/scene/Component.h"

#include <mutex>
#include <unordered_map>

#include "engine/loop/FrameLoop.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Template.h"

namespace engine {

Component::~Component() = default;

bool Component::IsActiveAndEnabled() const {
    return enabled_ && !destroyed_ && object_ && object_->ActiveInHierarchy();
}

namespace {
Task<void> RunRoutine(Task<void> routine) {
    try {
        co_await std::move(routine);
    } catch (const OperationCanceled&) {
    } catch (...) {
        Log::ReportUnhandled(std::current_exception());
    }
}
}  // namespace

void Component::StartRoutine(Task<void> routine) {
    if (destroyed_) return;  // dropping the task ends it
    // Completed tasks stay in the list until this sweep, so starting a routine also bounds its
    // growth.
    std::erase_if(routines_, [](const Task<void>& t) { return t.IsCompleted(); });
    routines_.push_back(RunRoutine(std::move(routine)));
}

void Component::StopAllRoutines() {
    routines_.clear();
}

void Component::RegisterCallable(std::string method, std::function<void(const std::string&)> fn) {
    callables_[std::move(method)] = std::move(fn);
}

bool Component::InvokeByName(std::string_view method, const std::string& argument) {
    auto it = callables_.find(std::string(method));
    if (it == callables_.end()) return false;
    auto fn = it->second;  // the call may register or remove callables
    fn(argument);
    return true;
}

void Component::ReadFields(const FieldReader&) {}

namespace {
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, ComponentRegistry::Factory> factories;
};
Registry& R() {
    // Allocated on first use and never freed, so static registrars can reach it whatever order
    // they run in.
    static Registry* r = new Registry();
    return *r;
}
}  // namespace

void ComponentRegistry::Register(const std::string& typeName, Factory factory) {
    std::lock_guard lock(R().mutex);
    R().factories[typeName] = std::move(factory);
}

void ComponentRegistry::Unregister(const std::string& typeName) {
    std::lock_guard lock(R().mutex);
    R().factories.erase(typeName);
}

bool ComponentRegistry::Has(const std::string& typeName) {
    std::lock_guard lock(R().mutex);
    return R().factories.count(typeName) != 0;
}

std::unique_ptr<Component> ComponentRegistry::Create(const std::string& typeName) {
    Factory f;
    {
        std::lock_guard lock(R().mutex);
        auto it = R().factories.find(typeName);
        if (it == R().factories.end()) return nullptr;
        // Copied under the lock and run after its release, since a factory that registers types
        // would otherwise lock the same mutex twice.
        f = it->second;
    }
    auto c = f();
    // Components added through the typed AddComponent skip this step and keep an empty name.
    if (c) c->typeName_ = typeName;
    return c;
}

}  // namespace engine
