// XML text to a Boost property tree, with the size and nesting limits enforced by the parse itself.
#pragma once

#include <dravel/Error.h>
#include <sorvex/XmlLenientText.h>

#include <boost/property_tree/detail/xml_parser_error.hpp>
#include <boost/property_tree/ptree.hpp>

#include <expat.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace sorvex {

struct XmlLimits {
    std::size_t maxDepth = 256;
    std::size_t maxBytes = std::size_t(64) << 20;
};

enum class XmlComments { KEEP, DROP };

namespace detail {

// Builds the tree that Property Tree's own XML reader builds: one child per element named after it,
// the attributes (as written, in document order) under "<xmlattr>", comments outside the document
// type declaration as "<xmlcomment>" children when kept, and as an element's data all its text and
// CDATA in document order, white space included. The five predefined entities and character
// references are decoded; entity declarations are refused, so nothing is ever expanded beyond what
// the text holds.
//
// The tree grows through an explicit stack: nothing here recurses, and an element deeper than the
// limit stops the parse before it is added.
class XmlTreeBuilder {
public:
    XmlTreeBuilder(XmlLimits limits, XmlComments comments) : m_limits(limits), m_comments(comments) {}

    // Lenient: vendor XML as written (see parseLenientXml); the limits and refusals stay the same.
    boost::property_tree::ptree parse(const std::string& text, bool lenient = false)
    {
        if (text.size() > m_limits.maxBytes)
            throw dravel::Error("XML text of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                                std::to_string(m_limits.maxBytes) + " bytes");
        const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> owner(
            XML_ParserCreate(lenient ? assumedEncoding(text) : nullptr), &XML_ParserFree);
        if (!owner)
            throw std::bad_alloc();
        XML_Parser parser = owner.get();
        m_parser = parser;
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &XmlTreeBuilder::onStart, &XmlTreeBuilder::onEnd);
        XML_SetCharacterDataHandler(parser, &XmlTreeBuilder::onText);
        XML_SetDoctypeDeclHandler(parser, &XmlTreeBuilder::onDoctypeStart, &XmlTreeBuilder::onDoctypeEnd);
        XML_SetCommentHandler(parser, &XmlTreeBuilder::onComment);
        XML_SetEntityDeclHandler(parser, &XmlTreeBuilder::onEntityDeclaration);
        XML_SetSkippedEntityHandler(parser, &XmlTreeBuilder::onSkippedEntity);

        boost::property_tree::ptree root;
        m_open.assign(1, &root);
        // The text goes to the parser in pieces of at most CHUNK bytes; small pieces are gathered.
        constexpr std::size_t CHUNK = std::size_t(1) << 20;
        bool parsed = true;
        std::string gathered;
        const auto parseNow = [&](const char* data, std::size_t length) {
            for (std::size_t offset = 0; parsed && offset < length; offset += CHUNK)
                parsed = XML_Parse(parser, data + offset, static_cast<int>(std::min(CHUNK, length - offset)),
                                   XML_FALSE) == XML_STATUS_OK;
            return parsed;
        };
        const auto send = [&](const char* data, std::size_t length) {
            if (gathered.size() + length <= CHUNK) {
                gathered.append(data, length);
                return true;
            }
            const bool sent = parseNow(gathered.data(), gathered.size());
            gathered.clear();
            return sent && parseNow(data, length);
        };
        if (lenient)
            escapeUndeclaredEntities(text, send);
        else
            parseNow(text.data(), text.size());
        if (parsed && parseNow(gathered.data(), gathered.size()))
            parsed = XML_Parse(parser, "", 0, XML_TRUE) == XML_STATUS_OK;
        m_open.clear();
        if (m_failure)
            std::rethrow_exception(m_failure);
        if (!parsed) {
            const XML_LChar* message = XML_ErrorString(XML_GetErrorCode(parser));
            throw boost::property_tree::xml_parser::xml_parser_error(message ? message : "malformed XML", std::string(),
                                                                     XML_GetCurrentLineNumber(parser));
        }
        return root;
    }

private:
    using Tree = boost::property_tree::ptree;

    static XmlTreeBuilder& self(void* data) { return *static_cast<XmlTreeBuilder*>(data); }

    // No exception may unwind through the C parser: the first one stops it and is thrown after.
    template <typename Action>
    void guarded(Action&& action) noexcept
    {
        if (m_failure)
            return;
        try {
            action();
        } catch (...) {
            m_failure = std::current_exception();
            XML_StopParser(m_parser, XML_FALSE);
        }
    }

    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes)
    {
        auto& builder = self(data);
        builder.guarded([&] {
            if (builder.m_open.size() > builder.m_limits.maxDepth)
                throw dravel::Error("XML nesting exceeds the limit of " + std::to_string(builder.m_limits.maxDepth) +
                                    " levels");
            Tree& element = builder.m_open.back()->push_back(Tree::value_type(name, Tree()))->second;
            // Attributes defaulted by a DTD are not in the text: only the specified ones count.
            const int specified = XML_GetSpecifiedAttributeCount(builder.m_parser);
            if (specified > 0) {
                Tree& list = element.push_back(Tree::value_type("<xmlattr>", Tree()))->second;
                for (int i = 0; i + 1 < specified; i += 2)
                    list.push_back(Tree::value_type(attributes[i], Tree(attributes[i + 1])));
            }
            builder.m_open.push_back(&element);
        });
    }

    static void XMLCALL onEnd(void* data, const XML_Char* /*name*/)
    {
        auto& builder = self(data);
        builder.guarded([&] { builder.m_open.pop_back(); });
    }

    static void XMLCALL onText(void* data, const XML_Char* text, int length)
    {
        auto& builder = self(data);
        builder.guarded([&] { builder.m_open.back()->data().append(text, static_cast<std::size_t>(length)); });
    }

    static void XMLCALL onDoctypeStart(void* data, const XML_Char* /*name*/, const XML_Char* /*systemId*/,
                                       const XML_Char* /*publicId*/, int /*hasInternalSubset*/)
    {
        self(data).m_inDoctype = true;
    }

    static void XMLCALL onDoctypeEnd(void* data) { self(data).m_inDoctype = false; }

    static void XMLCALL onComment(void* data, const XML_Char* text)
    {
        auto& builder = self(data);
        builder.guarded([&] {
            if (builder.m_comments == XmlComments::KEEP && !builder.m_inDoctype)
                builder.m_open.back()->push_back(Tree::value_type("<xmlcomment>", Tree(text)));
        });
    }

    static void XMLCALL onEntityDeclaration(void* data, const XML_Char* name, int /*parameter*/,
                                            const XML_Char* /*value*/, int /*length*/, const XML_Char* /*base*/,
                                            const XML_Char* /*systemId*/, const XML_Char* /*publicId*/,
                                            const XML_Char* /*notation*/)
    {
        auto& builder = self(data);
        builder.guarded([&] {
            throw boost::property_tree::xml_parser::xml_parser_error(std::string("entity declarations are not accepted (") +
                                                             name + ")",
                                                         std::string(),
                                                         XML_GetCurrentLineNumber(builder.m_parser));
        });
    }

    // A reference to an entity that is never declared in the text stays as written.
    static void XMLCALL onSkippedEntity(void* data, const XML_Char* name, int parameter)
    {
        auto& builder = self(data);
        if (!parameter)
            builder.guarded([&] { builder.m_open.back()->data() += std::string("&") + name + ";"; });
    }

    XmlLimits m_limits;
    XmlComments m_comments;
    XML_Parser m_parser = nullptr;
    // The element being filled last; the document's root tree first.
    std::vector<Tree*> m_open;
    bool m_inDoctype = false;
    std::exception_ptr m_failure;
};

} // namespace detail

// Parses `text` into a property tree. A malformed document (or one that declares entities) throws
// boost::property_tree::xml_parser::xml_parser_error; a text larger than limits.maxBytes, or an element nested
// deeper than limits.maxDepth, throws dravel::Error.
inline boost::property_tree::ptree parseXml(const std::string& text, XmlComments comments = XmlComments::KEEP,
                                            XmlLimits limits = {})
{
    return detail::XmlTreeBuilder(limits, comments).parse(text);
}

// Parses vendor XML as acquisition programs write it, within the same limits: a text that declares
// no encoding and is not UTF-8 is read as ISO-8859-1, and a reference to an undeclared entity
// ("&nbsp;", "&deg;") stays in the tree as its literal text. Nothing is expanded: entity
// declarations are still refused, and so is any other fault of form.
inline boost::property_tree::ptree parseLenientXml(const std::string& text, XmlComments comments = XmlComments::KEEP,
                                                   XmlLimits limits = {})
{
    return detail::XmlTreeBuilder(limits, comments).parse(text, true);
}

} // namespace sorvex
