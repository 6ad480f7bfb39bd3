#pragma once

#include "fasolt_global.h"

#include <typeinfo>

// Abstract holder of one value.
class FASOLT_EXPORT RmBaseContent
{
public:
    virtual ~RmBaseContent();
    // A new heap-allocated holder of the same dynamic type with a copy of the value;
    // the caller owns it.
    virtual RmBaseContent *clone() const = 0;
};

template<typename T>
class RmAnyContent : public RmBaseContent
{
public:
    explicit RmAnyContent(const T &v) : value(v) {}
    ~RmAnyContent() override = default;
    RmBaseContent *clone() const override { return new RmAnyContent<T>(value); }

    T value;
};

// A value of any copyable type. Every RmAny owns its holder alone: copies clone it.
class FASOLT_EXPORT RmAny
{
public:
    RmAny();
    template<typename T>
    RmAny(const T &value) : m_content(new RmAnyContent<T>(value)) {}
    RmAny(const RmAny &other);
    virtual ~RmAny();

    RmAny &operator=(const RmAny &other);

    // A new clone of the holder, owned by the caller, or nullptr when empty.
    RmBaseContent *copy() const;
    bool isNull() const;

    // A copy of the held T; throws the C string "error type" when the value is
    // empty or holds another type (derived types included).
    template<typename T>
    T value() const
    {
        if (m_content && typeid(*m_content) == typeid(RmAnyContent<T>))
            return static_cast<const RmAnyContent<T> *>(m_content)->value;
        throw "error type";
    }

private:
    RmBaseContent *m_content = nullptr;
};
