/*
 * Gives every RmAny a holder of its own by cloning on copy and assignment; a null holder stands
 * for the empty value.
 */
#include "rmany.h"

RmBaseContent::~RmBaseContent() = default;

RmAny::RmAny() = default;

RmAny::RmAny(const RmAny &other)
    : m_content(other.m_content ? other.m_content->clone() : nullptr)
{
}

RmAny::~RmAny()
{
    delete m_content;
    m_content = nullptr;
}

RmAny &RmAny::operator=(const RmAny &other)
{
    // True for self-assignment and for two empty values.
    if (m_content == other.m_content)
        return *this;
    // Cloned before the old holder goes, so a copy that throws leaves this value unchanged.
    RmBaseContent *replacement = other.m_content ? other.m_content->clone() : nullptr;
    delete m_content;
    m_content = replacement;
    return *this;
}

RmBaseContent *RmAny::copy() const
{
    return m_content ? m_content->clone() : nullptr;
}

bool RmAny::isNull() const
{
    return m_content == nullptr;
}
