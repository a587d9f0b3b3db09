// ExtensionRegister: the extensions of one view, by id.
#pragma once

#include <dravel/Extension.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

// The extensions of one view by id. The first registration of an id wins.
class ExtensionRegister {
public:
    ExtensionRegister() = default;

    void add(std::size_t extensionId, std::shared_ptr<dravel::Extension> extension);

    template <typename T>
    void add(std::shared_ptr<T> extension)
    {
        add(T::EXTENSION_ID, std::static_pointer_cast<dravel::Extension>(std::move(extension)));
    }

    // dravel::Error "Extension {0} not found" for an id never registered.
    std::shared_ptr<dravel::Extension> extensionFromId(std::size_t id) const;

private:
    std::map<uint64_t, std::shared_ptr<dravel::Extension>> m_extensionsById;
};
