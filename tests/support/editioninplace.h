#pragma once

// The edition of a test: this build's, under another product name.

#include "foundation/whitelabel.h"

#include <QString>

namespace TestSupport {

// An edition that differs from this build's only in its product name.
class NamedEdition : public wl_quelmo
{
public:
    explicit NamedEdition(QString name)
        : m_name(std::move(name))
    {}
    QString productName() const override { return m_name; }

private:
    QString m_name;
};

// Puts the edition in place for the life of a test function.
class EditionInPlace
{
public:
    explicit EditionInPlace(const QString &productName)
        : m_edition(productName)
    {
        WhiteLabel::setInstance(&m_edition);
    }
    ~EditionInPlace() { WhiteLabel::setInstance(nullptr); }

private:
    NamedEdition m_edition;
};

} // namespace TestSupport
