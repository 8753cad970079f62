/*
 * Checks a static message bus that keeps a list of handlers per message type. Tests subscribe
 * handlers that record their names in a Calls list, publish, and compare the recorded order.
 * Covered are handler equality, handlers that throw or are empty, one-time handlers, and changes
 * to a list while it is being walked. The bus is process-wide, so a handler left subscribed could
 * run after the objects it points to are gone; tests either remove their handlers or rely on
 * one-time ones removing themselves.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/LanMsg.h"
#include "core/LoadMsg.h"
#include "core/MsgManager.h"
#include "core/NoticeMsg.h"
#include "core/SdkCallbackMsg.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Calls = std::vector<std::string>;

// Most tests declare a message type of their own, so no subscription can leak between tests.

// An object with member-function handlers; `then` runs after the call is recorded.
template <class M>
struct Listener {
    std::string name;
    // Not owned; it must outlive each delivery to this listener.
    Calls* calls;
    std::function<void(const M&)> then = nullptr;

    // The name is recorded before then runs, so a handler that throws or publishes again still
    // shows up in the list at the moment it was entered.
    void On(M message) {
        calls->push_back(name);
        if (then) then(message);
    }
    // A second method with the same purpose as a target but a different identity, needed to show
    // that equality looks at the method as well as the object.
    void Other(const M&) { calls->push_back(name + ".Other"); }
    void Peek(const M&) const { calls->push_back(name + ".Peek"); }
    // Builds a new handler on each call; it can still be used to unsubscribe, because handlers
    // bound to the same object and method compare equal. It holds the address of this listener, so
    // the listener must not move or go away while subscribed.
    MsgHandler<M> Handler() { return {this, &Listener::On}; }
};

struct TestMsg : IMessage {
    int value;
    explicit TestMsg(int v) : value(v) {}
};

// Free functions and lambdas without captures cannot carry a pointer to the list, so they record
// through this one. It has to be set before such a handler runs.
Calls* freeCalls = nullptr;
void FreeA(TestMsg) {
    freeCalls->push_back("FreeA");
}
// Takes a reference where FreeA takes a value; a handler can wrap either form.
void FreeB(const TestMsg&) {
    freeCalls->push_back("FreeB");
}

TEST(MsgManager, PublishWithoutSubscribersDoesNothing) {
    struct Msg : IMessage {};
    EXPECT_NO_THROW(MsgManager::Publish(Msg{}));
    Calls calls;
    Listener<Msg> a{"A", &calls};
    MsgManager::Unsubscribe<Msg>(a.Handler());  // a type that is not in the table
    EXPECT_NO_THROW(MsgManager::Publish(Msg{}));
}

TEST(MsgManager, DeliversInSubscriptionOrderAndEachHandlerGetsThePublishedValue) {
    struct Msg : IMessage {
        int value;
        explicit Msg(int v) : value(v) {}
    };
    Calls calls;
    Listener<Msg> a{"A", &calls}, c{"C", &calls};
    std::vector<int> seen;
    a.then = [&](const Msg& m) { seen.push_back(m.value); };
    c.then = [&](const Msg& m) { seen.push_back(m.value); };
    MsgManager::Subscribe<Msg>(a.Handler());
    // Kept in a variable because a lambda with captures is equal only to copies of the same
    // handler; writing it again at the Unsubscribe would not match.
    MsgHandler<Msg> changer([&](Msg m) {
        calls.push_back("B");
        m.value = -1;  // its own copy
    });
    MsgManager::Subscribe<Msg>(changer);
    MsgManager::Subscribe<Msg>(c.Handler());

    const Msg message(5);
    MsgManager::Publish(message);
    EXPECT_THAT(calls, ElementsAre("A", "B", "C"));
    // C still receives 5 although B, which ran before it, set its message to -1.
    EXPECT_THAT(seen, ElementsAre(5, 5));
    EXPECT_EQ(message.value, 5);

    MsgManager::Unsubscribe<Msg>(a.Handler());
    MsgManager::Unsubscribe<Msg>(changer);
    MsgManager::Unsubscribe<Msg>(c.Handler());
}

// A handler that writes to the publisher's object (it holds a reference to it) does not change
// what the handlers after it receive.
TEST(MsgManager, LaterHandlersSeeTheMessageAsPublished) {
    struct Msg : IMessage {
        std::string text;
        explicit Msg(std::string t) : text(std::move(t)) {}
    };
    Msg message("as published");
    std::vector<std::string> seen;
    // The parameter is const, but the lambda also captures the published object and writes to
    // that. If the bus handed out the publisher's object itself, reader would get "changed".
    MsgHandler<Msg> writer([&](const Msg& m) {
        seen.push_back(m.text);
        message.text = "changed";
    });
    MsgHandler<Msg> reader([&](const Msg& m) { seen.push_back(m.text); });
    // The writer must come first, or the test would prove nothing about later handlers.
    MsgManager::Subscribe<Msg>(writer);
    MsgManager::Subscribe<Msg>(reader);
    MsgManager::Publish(message);
    MsgManager::Unsubscribe<Msg>(writer);
    MsgManager::Unsubscribe<Msg>(reader);
    EXPECT_THAT(seen, ElementsAre("as published", "as published"));
}

TEST(MsgManager, HandlerSubscribedTwiceRunsTwiceAndOneUnsubscribeLeavesOne) {
    struct Msg : IMessage {};
    Calls calls;
    Listener<Msg> a{"A", &calls};
    MsgManager::Subscribe<Msg>(a.Handler());
    MsgManager::Subscribe<Msg>(a.Handler());
    MsgManager::Publish(Msg{});
    EXPECT_THAT(calls, ElementsAre("A", "A"));

    // Each Unsubscribe removes a single entry, not all equal ones: two subscriptions become one,
    // then none.
    calls.clear();
    MsgManager::Unsubscribe<Msg>(a.Handler());
    MsgManager::Publish(Msg{});
    EXPECT_THAT(calls, ElementsAre("A"));

    calls.clear();
    MsgManager::Unsubscribe<Msg>(a.Handler());
    MsgManager::Publish(Msg{});
    EXPECT_THAT(calls, IsEmpty());
}

struct Base {
    Calls* calls;
    virtual ~Base() = default;
    void OnBase(TestMsg) { calls->push_back("Base"); }
};
// Takes up room in front of Base, so that converting a Derived pointer to Base changes the
// address.
struct Pad {
    virtual ~Pad() = default;
    int pad = 0;
};
struct Derived : Pad, Base {};  // Base sits at an offset inside Derived

// Equality decides what Unsubscribe removes: subscribe `subscribed`, unsubscribe `removal`.
TEST(MsgManager, HandlerEqualityIsSameObjectAndSameOperation) {
    Calls calls;
    freeCalls = &calls;
    Listener<TestMsg> x{"X", &calls}, y{"Y", &calls};
    const Listener<TestMsg>& cx = x;
    Derived d;
    // The member has no initial value, and OnBase writes through it.
    d.calls = &calls;
    // Both calls evaluate the same lambda expression and so give the same closure type. That makes
    // the two handlers equal; a second lambda with the same body, written elsewhere, would have
    // another type.
    auto makeStatelessLambda = [] {
        return MsgHandler<TestMsg>([](TestMsg) { freeCalls->push_back("stateless"); });
    };
    MsgHandler<TestMsg> capturing([&calls](TestMsg) { calls.push_back("capturing"); });
    // A std::function has no way to compare its target, so two handlers made from it count as
    // different even though they do the same.
    std::function<void(TestMsg)> function = [&calls](TestMsg) { calls.push_back("function"); };

    struct Case {
        const char* name;
        // The handler put on the list, and below it the one passed to Unsubscribe. If they are
        // equal the list ends up without it; if not, the first one stays and runs.
        MsgHandler<TestMsg> subscribed;
        MsgHandler<TestMsg> removal;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"same object and method, made anew",
         {&x, &Listener<TestMsg>::On},
         MsgHandler<TestMsg>::Bind<&Listener<TestMsg>::On>(&x),
         true},
        {"two objects, same method", x.Handler(), y.Handler(), false},
        {"same object, two methods",
         {&x, &Listener<TestMsg>::On},
         {&x, &Listener<TestMsg>::Other},
         false},
        {"const method through const and plain pointer",
         {&cx, &Listener<TestMsg>::Peek},
         {&x, &Listener<TestMsg>::Peek},
         true},
        {"base method through derived and base pointer",
         {&d, &Base::OnBase},
         {static_cast<Base*>(&d), &Base::OnBase},
         true},
        {"same free function", MsgHandler<TestMsg>(&FreeA), MsgHandler<TestMsg>(&FreeA), true},
        {"free function named with and without &", MsgHandler<TestMsg>(FreeA),
         MsgHandler<TestMsg>(&FreeA), true},
        {"two free functions", MsgHandler<TestMsg>(&FreeA), MsgHandler<TestMsg>(&FreeB), false},
        {"same lambda without captures, made twice", makeStatelessLambda(), makeStatelessLambda(),
         true},
        {"lambda with captures and its copy", capturing, capturing, true},
        {"lambda with captures made anew", capturing,
         MsgHandler<TestMsg>([&calls](TestMsg) { calls.push_back("capturing"); }), false},
        {"std::function made twice from one object", function, function, false},
        {"empty and empty", MsgHandler<TestMsg>(), MsgHandler<TestMsg>(), true},
        {"empty and a function", MsgHandler<TestMsg>(), MsgHandler<TestMsg>(&FreeA), false},
        {"member and free function", x.Handler(), MsgHandler<TestMsg>(&FreeA), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.subscribed == c.removal, c.equal);
        MsgManager::Subscribe<TestMsg>(c.subscribed);
        MsgManager::Unsubscribe<TestMsg>(c.removal);
        // Added after the removal, so it runs last. Hearing it alone means that the tested handler
        // is gone and the rest of the list is intact.
        MsgManager::Subscribe<TestMsg>(&FreeB);  // a marker that the list still works
        calls.clear();
        // An empty handler that was not removed ends the walk with an exception before the marker
        // is reached, so this row records no calls at all.
        if (c.subscribed.Empty() && !c.equal) {
            EXPECT_THROW(MsgManager::Publish(TestMsg(1)), NullReferenceError);
        } else {
            MsgManager::Publish(TestMsg(1));
        }
        // The marker accounts for one call, so two or more mean that the tested handler ran as
        // well. The empty handler cannot record itself and is covered by the second half.
        const bool stillSubscribed = calls.size() > 1 || (c.subscribed.Empty() && !c.equal);
        EXPECT_EQ(stillSubscribed, !c.equal);
        // Clears what unequal rows left behind; for equal rows the handler is already gone and
        // this does nothing.
        MsgManager::Unsubscribe<TestMsg>(c.subscribed);
        MsgManager::Unsubscribe<TestMsg>(&FreeB);
    }
    // The final publish proves that no row left a handler on the list, which matters because
    // TestMsg is shared with the next test.
    calls.clear();
    MsgManager::Publish(TestMsg(1));
    EXPECT_THAT(calls, IsEmpty());
}

TEST(MsgManager, BoundObjectIsTheObjectForMembersAndNoneOtherwise) {
    Calls calls;
    Listener<TestMsg> x{"X", &calls};
    Derived d;
    EXPECT_EQ(x.Handler().Object(), &x);
    // The stored address is that of the Base part, not of the whole Derived object, and those two
    // differ here.
    EXPECT_EQ(MsgHandler<TestMsg>(&d, &Base::OnBase).Object(), static_cast<Base*>(&d));
    EXPECT_EQ(MsgHandler<TestMsg>(&FreeA).Object(), nullptr);
    EXPECT_EQ(MsgHandler<TestMsg>([&calls](TestMsg) { calls.clear(); }).Object(), nullptr);
}

// Goes from one handler to none and back to one, so the bus has to cope with a type whose list has
// run empty.
TEST(MsgManager, RemovingTheLastHandlerDropsTheTypeAndItCanBeSubscribedAgain) {
    struct Msg : IMessage {};
    Calls calls;
    Listener<Msg> a{"A", &calls};
    MsgManager::Subscribe<Msg>(a.Handler());
    MsgManager::Unsubscribe<Msg>({&a, &Listener<Msg>::On});
    MsgManager::Publish(Msg{});
    EXPECT_THAT(calls, IsEmpty());
    MsgManager::Subscribe<Msg>(a.Handler());
    MsgManager::Publish(Msg{});
    EXPECT_THAT(calls, ElementsAre("A"));
    MsgManager::Unsubscribe<Msg>(a.Handler());
}

TEST(MsgManager, FailingHandlerEndsTheWalkAndReachesThePublisher) {
    struct Msg : IMessage {};
    Calls calls;
    Listener<Msg> a{"A", &calls}, b{"B", &calls}, c{"C", &calls};
    // Read each time B runs, so the same subscriptions can be published first with a failure and
    // then without.
    bool fail = true;
    b.then = [&](const Msg&) {
        if (fail) throw std::runtime_error("B failed");
    };
    for (auto* l : {&a, &b, &c}) MsgManager::Subscribe<Msg>(l->Handler());

    // Written out instead of EXPECT_THROW so that the text can be checked too: the exception must
    // arrive unchanged.
    try {
        MsgManager::Publish(Msg{});
        ADD_FAILURE() << "no failure reached the publisher";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "B failed");
    }
    // C comes after the failing handler and is not reached.
    EXPECT_THAT(calls, ElementsAre("A", "B"));

    calls.clear();
    fail = false;
    MsgManager::Publish(Msg{});
    // The failure removed nobody; all three are still subscribed in their old order.
    EXPECT_THAT(calls, ElementsAre("A", "B", "C"));
    for (auto* l : {&a, &b, &c}) MsgManager::Unsubscribe<Msg>(l->Handler());
}

// Changes of the lists made by a handler while the message is being delivered.
struct WalkMsg : IMessage {};
struct OtherMsg : IMessage {};

// What the acting handler does to the lists in the middle of a delivery. The last two concern a
// different message type and must not disturb the walk.
enum class Change {
    SubscribeSameType,
    SubscribeOnceSameType,
    UnsubscribeOtherHandler,
    UnsubscribeItself,
    UnsubscribeAbsentHandler,
    SubscribeOtherType,
    UnsubscribeOtherTypeHandler,
};

// One change made by one handler, with the calls expected from the walk in which it happens and
// from the walk after it.
struct WalkCase {
    const char* name;
    int actor;  // 0 = A, 2 = C (the last handler)
    Change change;
    // Whether the first Publish has to throw InvalidOperationError.
    bool fails;
    Calls first;
    Calls second;
};

void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name;
}

class MsgManagerWalkChange : public ::testing::TestWithParam<WalkCase> {
protected:
    // Removes whatever a case may have left, then publishes both types to prove that the lists are
    // empty. The handlers have to go first, because the actor's then refers to local variables of
    // the test body, which has already ended. Unsubscribing a handler that is not there does
    // nothing, so three rounds per listener are harmless.
    void TearDown() override {
        for (auto* l : {&a_, &b_, &c_, &d_}) {
            for (int i = 0; i < 3; ++i) MsgManager::Unsubscribe<WalkMsg>(l->Handler());
        }
        MsgManager::Unsubscribe<OtherMsg>(other_.Handler());
        calls_.clear();
        MsgManager::Publish(WalkMsg{});
        MsgManager::Publish(OtherMsg{});
        EXPECT_THAT(calls_, IsEmpty()) << "a subscription outlived its case";
    }

    Calls calls_;
    Listener<WalkMsg> a_{"A", &calls_}, b_{"B", &calls_}, c_{"C", &calls_}, d_{"D", &calls_};
    Listener<OtherMsg> other_{"Other", &calls_};
};

// A change to the walked type's own list fails the walk once the running handler has returned.
// Changed by A, the walk ends after A; changed by C, the last handler, all three have run and
// Publish still throws. Changes to another type, or removals that match nothing, let the walk
// finish.
TEST_P(MsgManagerWalkChange, FailsTheWalkAfterTheRunningHandlerOnlyForChangesOfItsType) {
    const WalkCase& wc = GetParam();
    Listener<WalkMsg>* self = wc.actor == 0 ? &a_ : &c_;
    // Without this subscription the removal in the handler would find nothing and change no list
    // at all.
    if (wc.change == Change::UnsubscribeOtherTypeHandler)
        MsgManager::Subscribe<OtherMsg>(other_.Handler());
    bool done = false;
    self->then = [&](const WalkMsg&) {
        // The change is made a single time, so the second walk shows its effect instead of making
        // another.
        if (done) return;
        done = true;
        switch (wc.change) {
            case Change::SubscribeSameType:
                MsgManager::Subscribe<WalkMsg>(d_.Handler());
                break;
            case Change::SubscribeOnceSameType:
                // The second Publish runs D and thereby removes it. That matters for the clean-up,
                // since unsubscribing with d_.Handler() would not match the wrapper on the list.
                MsgManager::SubscribeOnce<WalkMsg>(d_.Handler());
                break;
            case Change::UnsubscribeOtherHandler:
                // A removes B, which is still to come; C removes A, which has already run. Both
                // have to fail the walk.
                MsgManager::Unsubscribe<WalkMsg>(wc.actor == 0 ? b_.Handler() : a_.Handler());
                break;
            case Change::UnsubscribeItself:
                MsgManager::Unsubscribe<WalkMsg>(self->Handler());
                break;
            case Change::UnsubscribeAbsentHandler:
                // D was not subscribed, so the list stays as it is and the walk goes on.
                MsgManager::Unsubscribe<WalkMsg>(d_.Handler());
                break;
            case Change::SubscribeOtherType:
                MsgManager::Subscribe<OtherMsg>(other_.Handler());
                break;
            case Change::UnsubscribeOtherTypeHandler:
                MsgManager::Unsubscribe<OtherMsg>(other_.Handler());
                break;
        }
    };
    for (auto* l : {&a_, &b_, &c_}) MsgManager::Subscribe<WalkMsg>(l->Handler());

    if (wc.fails) {
        EXPECT_THROW(MsgManager::Publish(WalkMsg{}), InvalidOperationError);
    } else {
        EXPECT_NO_THROW(MsgManager::Publish(WalkMsg{}));
    }
    // Handlers that ran before the failure are not undone; they count as delivered.
    EXPECT_EQ(calls_, wc.first);

    calls_.clear();
    // The exception does not roll the change back: after SubscribeByFirst this walk reaches D at
    // the end, and after UnsubscribeNextByFirst it skips B.
    EXPECT_NO_THROW(MsgManager::Publish(WalkMsg{}));  // the change stayed in effect
    EXPECT_EQ(calls_, wc.second);
}

// The cases by the first handler show that the rest of the walk is cut off. Those by the last show
// that a change is reported even when no handler is left to call.
INSTANTIATE_TEST_SUITE_P(
    Cases, MsgManagerWalkChange,
    ::testing::Values(
        WalkCase{
            "SubscribeByFirst", 0, Change::SubscribeSameType, true, {"A"}, {"A", "B", "C", "D"}},
        WalkCase{"SubscribeByLast",
                 2,
                 Change::SubscribeSameType,
                 true,
                 {"A", "B", "C"},
                 {"A", "B", "C", "D"}},
        WalkCase{"SubscribeOnceByFirst",
                 0,
                 Change::SubscribeOnceSameType,
                 true,
                 {"A"},
                 {"A", "B", "C", "D"}},
        WalkCase{
            "UnsubscribeNextByFirst", 0, Change::UnsubscribeOtherHandler, true, {"A"}, {"A", "C"}},
        WalkCase{"UnsubscribeFirstByLast",
                 2,
                 Change::UnsubscribeOtherHandler,
                 true,
                 {"A", "B", "C"},
                 {"B", "C"}},
        WalkCase{"UnsubscribeItselfFirst", 0, Change::UnsubscribeItself, true, {"A"}, {"B", "C"}},
        WalkCase{"UnsubscribeItselfLast",
                 2,
                 Change::UnsubscribeItself,
                 true,
                 {"A", "B", "C"},
                 {"A", "B"}},
        WalkCase{"UnsubscribeAbsent",
                 0,
                 Change::UnsubscribeAbsentHandler,
                 false,
                 {"A", "B", "C"},
                 {"A", "B", "C"}},
        WalkCase{"UnsubscribeAbsentByLast",
                 2,
                 Change::UnsubscribeAbsentHandler,
                 false,
                 {"A", "B", "C"},
                 {"A", "B", "C"}},
        WalkCase{"SubscribeOtherType",
                 0,
                 Change::SubscribeOtherType,
                 false,
                 {"A", "B", "C"},
                 {"A", "B", "C"}},
        WalkCase{"UnsubscribeOtherType",
                 2,
                 Change::UnsubscribeOtherTypeHandler,
                 false,
                 {"A", "B", "C"},
                 {"A", "B", "C"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MsgManager, CallableThatRemovesItselfKeepsItsStateUntilItReturns) {
    struct Msg : IMessage {};
    Calls calls;
    MsgHandler<Msg> self;
    const std::string label(40, 'x');  // long enough to live on the heap inside the closure
    // Captures self by reference, so that the call can remove the handler and then drop the test's
    // own copy, and label by value, so that reading it needs the closure itself to be alive.
    self = MsgHandler<Msg>([&calls, &self, label](Msg) {
        MsgManager::Unsubscribe<Msg>(self);
        self = MsgHandler<Msg>();  // now the bus holds the only reference to this closure
        calls.push_back(label);    // so it must keep it alive until the call returns
    });
    MsgManager::Subscribe<Msg>(self);
    // Removing itself is a change to the walked list as well, so Publish fails, though not before
    // the closure has finished and recorded its label.
    EXPECT_THROW(MsgManager::Publish(Msg{}), InvalidOperationError);
    EXPECT_THAT(calls, ElementsAre(label));
    calls.clear();
    MsgManager::Publish(Msg{});
    EXPECT_THAT(calls, IsEmpty());
}

// The outer walk calls A, which publishes again; the inner walk calls A a second time, and that
// call subscribes B. The inner walk fails, A catches it and returns normally, yet the outer walk
// must notice the changed list too. B runs in neither, so the calls are A, A.
TEST(MsgManager, ChangeInsideANestedWalkFailsTheOuterWalkToo) {
    struct Msg : IMessage {};
    Calls calls;
    Listener<Msg> a{"A", &calls}, b{"B", &calls};
    int depth = 0;
    bool innerFailed = false;
    a.then = [&](const Msg&) {
        if (depth++ == 0) {
            try {
                MsgManager::Publish(Msg{});
            } catch (const InvalidOperationError&) {
                innerFailed = true;  // swallowed: the outer walk must fail on its own
            }
        } else {
            MsgManager::Subscribe<Msg>(b.Handler());
        }
    };
    MsgManager::Subscribe<Msg>(a.Handler());
    EXPECT_THROW(MsgManager::Publish(Msg{}), InvalidOperationError);
    EXPECT_TRUE(innerFailed);
    EXPECT_THAT(calls, ElementsAre("A", "A"));
    MsgManager::Unsubscribe<Msg>(a.Handler());
    MsgManager::Unsubscribe<Msg>(b.Handler());
}

TEST(MsgManager, NestedPublishOfAnotherTypeRunsToItsEndInsideTheHandler) {
    struct Outer : IMessage {};
    struct Inner : IMessage {};
    Calls calls;
    Listener<Outer> a{"A", &calls}, b{"B", &calls};
    Listener<Inner> x{"X", &calls};
    a.then = [&](const Outer&) {
        // The inner delivery has finished before this returns, which places X between A and A-end
        // and leaves B for last.
        MsgManager::Publish(Inner{});
        calls.push_back("A-end");
    };
    MsgManager::Subscribe<Outer>(a.Handler());
    MsgManager::Subscribe<Outer>(b.Handler());
    MsgManager::Subscribe<Inner>(x.Handler());
    MsgManager::Publish(Outer{});
    EXPECT_THAT(calls, ElementsAre("A", "X", "A-end", "B"));
    MsgManager::Unsubscribe<Outer>(a.Handler());
    MsgManager::Unsubscribe<Outer>(b.Handler());
    MsgManager::Unsubscribe<Inner>(x.Handler());
}

TEST(MsgManager, OnceHandlerBetweenTwoRunsOnceWithoutDisturbingTheWalk) {
    struct Msg : IMessage {};
    Calls calls;
    Listener<Msg> a{"A", &calls}, o{"O", &calls}, c{"C", &calls};
    MsgManager::Subscribe<Msg>(a.Handler());
    MsgManager::SubscribeOnce<Msg>(o.Handler());
    MsgManager::Subscribe<Msg>(c.Handler());
    // The bus takes O off the list during the walk, but its own removal doesn't count as a change
    // by a handler: nothing is thrown, and C, next in line, is not skipped.
    EXPECT_NO_THROW(MsgManager::Publish(Msg{}));
    EXPECT_THAT(calls, ElementsAre("A", "O", "C"));
    calls.clear();
    MsgManager::Publish(Msg{});
    EXPECT_THAT(calls, ElementsAre("A", "C"));
    MsgManager::Unsubscribe<Msg>(a.Handler());
    MsgManager::Unsubscribe<Msg>(c.Handler());
}

TEST(MsgManager, FailingOnceHandlerStaysUntilItReturnsNormally) {
    struct Msg : IMessage {};
    Calls calls;
    Listener<Msg> a{"A", &calls}, o{"O", &calls}, c{"C", &calls};
    int failures = 1;
    o.then = [&](const Msg&) {
        // Throws on the first call and not afterwards. The count falls from 1 to 0, and then the
        // test for more than 0 fails.
        if (failures-- > 0) throw std::runtime_error("once failed");
    };
    MsgManager::Subscribe<Msg>(a.Handler());
    MsgManager::SubscribeOnce<Msg>(o.Handler());
    MsgManager::Subscribe<Msg>(c.Handler());

    EXPECT_THROW(MsgManager::Publish(Msg{}), std::runtime_error);
    EXPECT_THAT(calls, ElementsAre("A", "O"));
    calls.clear();
    MsgManager::Publish(Msg{});
    // O runs again because the failed call did not use it up. This second call returns normally
    // and removes it, so the third walk has just A and C.
    EXPECT_THAT(calls, ElementsAre("A", "O", "C"));
    calls.clear();
    MsgManager::Publish(Msg{});
    EXPECT_THAT(calls, ElementsAre("A", "C"));
    MsgManager::Unsubscribe<Msg>(a.Handler());
    MsgManager::Unsubscribe<Msg>(c.Handler());
}

TEST(MsgManager, OnceHandlerIsStillSubscribedWhileItsCallbackRuns) {
    struct Msg : IMessage {};
    Calls calls;
    Listener<Msg> a{"A", &calls}, o{"O", &calls}, c{"C", &calls};
    int depth = 0;
    o.then = [&](const Msg&) {
        // The handler is removed after it returns, not before it is called, so the nested walk
        // still finds it. The depth count stops the recursion after one level.
        if (depth++ == 0) MsgManager::Publish(Msg{});  // reaches the once-handler again
    };
    MsgManager::Subscribe<Msg>(a.Handler());
    MsgManager::SubscribeOnce<Msg>(o.Handler());
    MsgManager::Subscribe<Msg>(c.Handler());
    EXPECT_NO_THROW(MsgManager::Publish(Msg{}));
    // Outer A and O, then the whole nested walk A, O, C, then the outer C. The nested walk has
    // already removed O by the time the outer walk moves on, and that must not fail it.
    EXPECT_THAT(calls, ElementsAre("A", "O", "A", "O", "C", "C"));
    calls.clear();
    MsgManager::Publish(Msg{});
    EXPECT_THAT(calls, ElementsAre("A", "C"));
    MsgManager::Unsubscribe<Msg>(a.Handler());
    MsgManager::Unsubscribe<Msg>(c.Handler());
}

TEST(MsgManager, OnceHandlerRemovedByANestedWalkIsSkippedByTheOuterWalk) {
    struct Msg : IMessage {};
    Calls calls;
    Listener<Msg> a{"A", &calls}, o{"O", &calls};
    int depth = 0;
    a.then = [&](const Msg&) {
        if (depth++ == 0) MsgManager::Publish(Msg{});
    };
    MsgManager::Subscribe<Msg>(a.Handler());
    MsgManager::SubscribeOnce<Msg>(o.Handler());
    EXPECT_NO_THROW(MsgManager::Publish(Msg{}));
    // The second A and the O belong to the nested walk, which uses O up. The outer walk then comes
    // to O's place and must pass over it; otherwise O would be listed twice.
    EXPECT_THAT(calls, ElementsAre("A", "A", "O"));
    calls.clear();
    MsgManager::Publish(Msg{});
    EXPECT_THAT(calls, ElementsAre("A"));
    MsgManager::Unsubscribe<Msg>(a.Handler());
}

TEST(MsgManager, OnlyOnceHandlerLeavesTheTypeReadyForNewSubscriptions) {
    struct Msg : IMessage {};
    Calls calls;
    Listener<Msg> o{"O", &calls}, a{"A", &calls};
    MsgManager::SubscribeOnce<Msg>(o.Handler());
    MsgManager::Unsubscribe<Msg>(o.Handler());  // the list holds the wrapper, not this
    MsgManager::Publish(Msg{});
    MsgManager::Publish(Msg{});
    EXPECT_THAT(calls, ElementsAre("O"));

    calls.clear();
    // A lambda can be passed directly here, as nothing has to unsubscribe it later.
    MsgManager::SubscribeOnce<Msg>([&calls](Msg) { calls.push_back("lambda"); });
    MsgManager::Subscribe<Msg>(a.Handler());
    MsgManager::Publish(Msg{});
    MsgManager::Publish(Msg{});
    // The first walk gives lambda and A, the second just A. The list survives losing its one-time
    // handler while another remains.
    EXPECT_THAT(calls, ElementsAre("lambda", "A", "A"));
    MsgManager::Unsubscribe<Msg>(a.Handler());
}

TEST(MsgManager, EmptyHandlerIsStoredAndFailsTheWalkThatReachesIt) {
    struct Msg : IMessage {};
    Calls calls;
    Listener<Msg> a{"A", &calls}, c{"C", &calls};
    Listener<Msg>* noObject = nullptr;
    void (*noFunction)(Msg) = nullptr;
    // Four ways to get an empty handler: by default, from a null object, from a null function
    // pointer and from an empty std::function. They must behave alike.
    const std::vector<MsgHandler<Msg>> empties = {
        MsgHandler<Msg>(),
        MsgHandler<Msg>(noObject, &Listener<Msg>::On),
        MsgHandler<Msg>(noFunction),
        MsgHandler<Msg>(std::function<void(Msg)>()),
    };
    for (size_t i = 0; i < empties.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(empties[i].Empty());
        calls.clear();
        MsgManager::Subscribe<Msg>(a.Handler());
        MsgManager::Subscribe<Msg>(empties[i]);
        MsgManager::Subscribe<Msg>(c.Handler());
        // Subscribing an empty handler is accepted; the error comes when the walk reaches it. A
        // has run by then, and C is not called.
        EXPECT_THROW(MsgManager::Publish(Msg{}), NullReferenceError);
        EXPECT_THAT(calls, ElementsAre("A"));

        calls.clear();
        MsgManager::Unsubscribe<Msg>(MsgHandler<Msg>());  // removes the first empty handler
        // Works for each of the four, because empty handlers compare equal whatever they were made
        // from.
        MsgManager::Publish(Msg{});
        EXPECT_THAT(calls, ElementsAre("A", "C"));
        MsgManager::Unsubscribe<Msg>(a.Handler());
        MsgManager::Unsubscribe<Msg>(c.Handler());
    }
}

TEST(MsgManager, OnceWrapperAroundAnEmptyHandlerFailsEveryWalkAndStays) {
    struct Msg : IMessage {};
    Calls calls;
    Listener<Msg> a{"A", &calls}, c{"C", &calls};
    MsgManager::Subscribe<Msg>(a.Handler());
    MsgManager::SubscribeOnce<Msg>(MsgHandler<Msg>());
    MsgManager::Subscribe<Msg>(c.Handler());
    // The second round shows that the wrapper is still there: a one-time handler leaves the list
    // after a normal return, and this one cannot return normally. It remains when the test ends,
    // and the local Msg type keeps it away from other tests.
    for (int i = 0; i < 2; ++i) {
        calls.clear();
        EXPECT_THROW(MsgManager::Publish(Msg{}), NullReferenceError);
        EXPECT_THAT(calls, ElementsAre("A"));
    }
    MsgManager::Unsubscribe<Msg>(a.Handler());
    MsgManager::Unsubscribe<Msg>(c.Handler());
}

TEST(MsgManager, KeyIsTheTypeNamedAtTheCall) {
    Calls calls;
    Listener<LoadMsg> load{"Load", &calls};
    int markerTag = 0;
    MsgHandler<IMessage> marker([&](const IMessage& m) {
        calls.push_back("Marker");
        // Finds the LoadMsg only if the handler gets the full object and not a copy cut down to
        // IMessage.
        if (auto* asLoad = dynamic_cast<const LoadMsg*>(&m)) markerTag = asLoad->Tag;
    });
    MsgManager::Subscribe<LoadMsg>(load.Handler());
    MsgManager::Subscribe<IMessage>(marker);

    const LoadMsg message(999, 0.5f);
    // The type argument selects the list, not the type of the object: only the IMessage subscriber
    // hears this. In the call without an argument below, the type is deduced as LoadMsg and only
    // the other one does.
    MsgManager::Publish<IMessage>(message);
    EXPECT_THAT(calls, ElementsAre("Marker"));
    EXPECT_EQ(markerTag, 999);

    calls.clear();
    MsgManager::Publish(message);
    EXPECT_THAT(calls, ElementsAre("Load"));

    MsgManager::Unsubscribe<LoadMsg>(load.Handler());
    MsgManager::Unsubscribe<IMessage>(marker);
}

TEST(MessageRecords, ConstructorsTakeEveryFieldInOrderAndNoticeCopiesShareTheValue) {
    const LoadMsg load(999, 0.25f);
    EXPECT_EQ(load.Tag, 999);
    // Comparing exactly is fine, since 0.25 has an exact binary form.
    EXPECT_EQ(load.Progress, 0.25f);

    auto value = std::make_shared<int>(7);
    const NoticeMsg notice(-110, std::nullopt, value);
    NoticeMsg copy = notice;
    // The copy points to the same value, not to a duplicate, so the two notices share ownership of
    // it.
    EXPECT_EQ(copy.Value.get(), value.get());
    EXPECT_FALSE(copy.Msg.has_value());  // none, not the empty text
    // An empty text is a value, unlike the missing one above, and must survive as such.
    EXPECT_EQ(NoticeMsg(1, "", nullptr).Msg, std::optional<std::string>(""));

    const SdkCallbackMsg sdk(R"({"code":10001,"rot":1})");
    EXPECT_EQ(sdk.Msg, R"({"code":10001,"rot":1})");
    const LanMsg lan(3, "zh");
    EXPECT_EQ(lan.idLabel, 3);
    EXPECT_EQ(lan.idName, std::optional<std::string>("zh"));
}

}  // namespace
