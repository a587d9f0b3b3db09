// ExtensionRegister: registration (first one wins) and lookup of extensions by id.
#include "ExtensionRegister.h"

#include <dravel/Error.h>

#include <fmt/format.h>

void ExtensionRegister::add(std::size_t extensionId, std::shared_ptr<dravel::Extension> extension)
{
    // try_emplace leaves an existing entry untouched, so a later add under the same id is ignored
    // rather than replacing the first.
    m_extensionsById.try_emplace(extensionId, std::move(extension));
}

std::shared_ptr<dravel::Extension> ExtensionRegister::extensionFromId(std::size_t id) const
{
    const auto found = m_extensionsById.find(id);
    if (found == m_extensionsById.end()) {
        // An unknown id throws rather than returning null.
        throw dravel::Error(fmt::format("Extension {0} not found", id));
    }
    return found->second;
}
