// Marker of the records that travel on the message bus: MsgManager accepts only types derived
// from IMessage. The destructor is virtual so a handler subscribed under the marker itself can
// ask for the run-time type (dynamic_cast<const LoadMsg*>(&message)).
#pragma once

struct IMessage {
    virtual ~IMessage() = default;

protected:
    IMessage() = default;
    IMessage(const IMessage&) = default;
    IMessage(IMessage&&) = default;
    IMessage& operator=(const IMessage&) = default;
    IMessage& operator=(IMessage&&) = default;
};
