// Typed publish/subscribe bus. The key is the message type named at the call (never the run-time
// type); delivery is synchronous, in subscription order, on the publisher's thread.
//
//   MsgManager::Subscribe<NoticeMsg>({this, &Init::MsgNotice});    // member function of this object
//   MsgManager::Publish(NoticeMsg(-110, BaseInfo::ForceUpdateContent(), nullptr));
//   MsgManager::Unsubscribe<NoticeMsg>({this, &Init::MsgNotice});  // a handler made anew equals it
//
// Handlers (MsgHandler<T>) and their equality:
//   {object, &Cls::Method}, MsgHandler<T>::Bind<&Cls::Method>(object)
//       equal to every handler made for the same object and the same member function;
//   a free function or a lambda without captures
//       bound to no object; equal to every handler made from the same function;
//   any other callable (a lambda with captures, a std::function)
//       bound to no object; its identity is the stored copy, shared by copies of the handler, so
//       keep the handler to unsubscribe it;
//   MsgHandler<T>() (also a null object, a null member or function pointer, an empty std::function)
//       the empty handler: stored, and the walk that reaches it fails with NullReferenceError.
// A handler takes the message by value or by const reference.
//
// Walk rules of Publish: a handler that throws ends the walk and the exception reaches the
// publisher; a subscribe of T or an unsubscribe that removes a handler of T while T is being
// published fails every walk of T in progress with InvalidOperationError as soon as the running
// handler returns (the change stays in effect); a once-handler's own removal disturbs no walk.
// Main thread only; no locks.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "core/Errors.h"
#include "core/IMessage.h"

// Type-erased handler: what the bus stores and compares.
class MsgHandlerBase {
public:
    MsgHandlerBase() = default;  // the empty handler

    bool Empty() const { return invoke_ == nullptr; }
    // The bound object (the class subobject the member function is called on); null for free
    // functions, callables and the empty handler.
    const void* Object() const { return object_; }

    // Same object and same operation.
    friend bool operator==(const MsgHandlerBase& a, const MsgHandlerBase& b) {
        return a.invoke_ == b.invoke_ && a.object_ == b.object_ && a.closure_ == b.closure_ &&
               std::memcmp(a.operation_, b.operation_, sizeof a.operation_) == 0;
    }

protected:
    // Calls the operation with (bound object, operation bytes, stored callable, message).
    using Invoker = void (*)(void* object, const void* operation, void* closure,
                             const void* message);
    static constexpr std::size_t kOperationSize = 2 * sizeof(void*);

    Invoker invoke_ = nullptr;  // null: the empty handler
    void* object_ = nullptr;
    alignas(void*) unsigned char operation_[kOperationSize] = {};  // member or function pointer
    std::shared_ptr<void> closure_;  // stored callable (or the once-holder)

    friend class MsgManager;
};

template <class T>
class MsgHandler : public MsgHandlerBase {
    static_assert(std::derived_from<T, IMessage>, "MsgHandler<T>: T must derive from IMessage");

    template <class M>
    struct MemberClass;
    template <class C, class F>
    struct MemberClass<F C::*> {
        using Type = C;
    };
    template <class F>
    struct IsStdFunction : std::false_type {};
    template <class S>
    struct IsStdFunction<std::function<S>> : std::true_type {};

public:
    MsgHandler() = default;

    // A member function of an object.
    template <class Obj, class Method>
        requires std::is_member_function_pointer_v<Method> &&
            std::is_invocable_v<Method, Obj*, const T&>
            MsgHandler(Obj* object, Method method) {
            using Class = typename MemberClass<Method>::Type;
            // The method decides the constness, so a const and a plain pointer make equal handlers.
            using Target = std::conditional_t<std::is_invocable_v<Method, const Class*, const T&>,
                                              const Class, Class>;
            static_assert(sizeof(Method) <= kOperationSize);
            if (object == nullptr || method == nullptr) return;
            Target* target = object;
            object_ = const_cast<void*>(static_cast<const void*>(target));
            std::memcpy(operation_, &method, sizeof method);
            invoke_ = &InvokeMethod<Target, Method>;
        }

    template <auto Method, class Obj>
    static MsgHandler Bind(Obj* object) {
        return MsgHandler(object, Method);
    }

    // A free function.
    template <class R, class P>
        requires std::is_invocable_v<R (*)(P), const T&> MsgHandler(R (*function)(P)) {
            SetFunction(function);
        }

    // Any other callable; a lambda without captures counts as its function.
    template <class F>
        requires(!std::is_base_of_v<MsgHandlerBase, std::remove_cvref_t<F>> &&
                 !std::is_pointer_v<std::remove_cvref_t<F>> &&
                 std::is_invocable_v<std::remove_cvref_t<F>&, const T&>)
    MsgHandler(F&& callable) {
        using Fn = std::remove_cvref_t<F>;
        if constexpr (std::is_convertible_v<Fn, void (*)(T)>) {
            SetFunction(static_cast<void (*)(T)>(callable));
        } else if constexpr (std::is_convertible_v<Fn, void (*)(const T&)>) {
            SetFunction(static_cast<void (*)(const T&)>(callable));
        } else {
            if constexpr (IsStdFunction<Fn>::value) {
                if (!callable) return;
            }
            closure_ = std::make_shared<Fn>(std::forward<F>(callable));
            invoke_ = &InvokeCallable<Fn>;
        }
    }

private:
    template <class Fn>
    void SetFunction(Fn function) {
        static_assert(sizeof(Fn) <= kOperationSize);
        if (function == nullptr) return;
        std::memcpy(operation_, &function, sizeof function);
        invoke_ = &InvokeFunction<Fn>;
    }

    template <class Target, class Method>
    static void InvokeMethod(void* object, const void* operation, void*, const void* message) {
        Method method{};
        std::memcpy(&method, operation, sizeof method);
        std::invoke(method, static_cast<Target*>(object), *static_cast<const T*>(message));
    }
    template <class Fn>
    static void InvokeFunction(void*, const void* operation, void*, const void* message) {
        Fn function{};
        std::memcpy(&function, operation, sizeof function);
        function(*static_cast<const T*>(message));
    }
    template <class Fn>
    static void InvokeCallable(void*, const void*, void* closure, const void* message) {
        (*static_cast<Fn*>(closure))(*static_cast<const T*>(message));
    }
};

class MsgManager {
public:
    MsgManager() = delete;

    // Appends the handler to T's list (no duplicate check; an empty handler is stored too).
    template <class T>
        requires std::derived_from<T, IMessage>
    static void Subscribe(MsgHandler<T> callback) { SubscribeTo(typeid(T), std::move(callback)); }

    // Removes the first handler of T's list equal to `callback`; nothing when there is none.
    template <class T>
        requires std::derived_from<T, IMessage>
    static void Unsubscribe(const MsgHandler<T>& callback) { UnsubscribeFrom(typeid(T), callback); }

    // Calls T's handlers with the message, in subscription order (walk rules at the top).
    // Every handler receives the message as published: the walk hands all of them one const
    // copy taken before the first call, so nothing a handler does to the publisher's object
    // reaches the handlers after it. (A message of a type derived from T is passed as it is,
    // since a copy would cut it down to T; `mutable` members stay writable, by their own
    // declaration.)
    template <class T>
        requires std::derived_from<T, IMessage>
    static void Publish(const T& message) {
        if constexpr (std::is_copy_constructible_v<T>) {
            if (typeid(message) == typeid(T)) {
                const T published(message);
                PublishTo(typeid(T), &published);
                return;
            }
        }
        PublishTo(typeid(T), &message);
    }

    // Subscribes a wrapper that calls `callback` and then removes itself, once `callback` has
    // returned normally. The caller gets nothing to remove it with.
    template <class T>
        requires std::derived_from<T, IMessage>
    static void SubscribeOnce(MsgHandler<T> callback) {
        SubscribeOnceTo(typeid(T), std::move(callback));
    }

private:
    struct HandlerTable;
    static HandlerTable* _handlers;  // created on first use, never released

    static HandlerTable& Table();
    static void SubscribeTo(const std::type_info& type, MsgHandlerBase callback);
    static void UnsubscribeFrom(const std::type_info& type, const MsgHandlerBase& callback);
    static void PublishTo(const std::type_info& type, const void* message);
    static void SubscribeOnceTo(const std::type_info& type, MsgHandlerBase callback);
    static void InvokeOnce(void* holder, const void*, void*, const void* message);
};
