// OmePlaneTable and OmePlaneBudget: dimension orders, checked sizes, plane numbers and assigned runs.
#include "OmePlaneTable.h"

#include <dravel/Error.h>

#include <fmt/format.h>

#include <limits>

using dravel::ImageDimension;

namespace {

// Names an axis only in error messages; any other dimension shows as '?'.
const char* _kindName(ImageDimension kind)
{
    switch (kind) {
    case ImageDimension::SLICE:
        return "Z";
    case ImageDimension::CHANNEL:
        return "C";
    case ImageDimension::SEQUENCE:
        return "T";
    default:
        return "?";
    }
}

// Both products are overflow-checked, so sizes past 64 bits are refused rather than wrapped into a
// small count; example: 4 x 3 x 2 gives 24 planes.
uint64_t _planeCount(uint64_t sizeZ, uint64_t sizeC, uint64_t sizeT)
{
    uint64_t planes = 0;
    if (__builtin_mul_overflow(sizeZ, sizeC, &planes) || __builtin_mul_overflow(planes, sizeT, &planes) ||
        planes > OmePlaneBudget::MAX_PLANES)
        throw dravel::Error(fmt::format("Error in OME XML: an image of {} x {} x {} planes exceeds the limit of {} "
                                        "planes per data set",
                                        sizeZ, sizeC, sizeT, OmePlaneBudget::MAX_PLANES));
    return planes;
}

} // namespace

void OmePlaneBudget::charge(uint64_t planes)
{
    // Written as a subtraction so m_used + planes cannot overflow; this holds because the check
    // keeps m_used at or below MAX_PLANES. Example: with a limit of 100 and 90 used, 10 passes and
    // 11 throws.
    if (planes > MAX_PLANES - m_used)
        throw dravel::Error(fmt::format("Error in OME XML: the data set declares and assigns more than {} planes "
                                        "({} counted when {} more were asked for)",
                                        MAX_PLANES, m_used, planes));
    m_used += planes;
}

// Each entry lists Z, C and T in the order of the letters after XY; planeNumber makes the first of
// them vary fastest.
OmePlaneTable::Order OmePlaneTable::parseDimensionOrder(const std::string& text)
{
    static const std::array<std::pair<const char*, Order>, 6> ORDERS = {{
        {"XYZCT", {ImageDimension::SLICE, ImageDimension::CHANNEL, ImageDimension::SEQUENCE}},
        {"XYZTC", {ImageDimension::SLICE, ImageDimension::SEQUENCE, ImageDimension::CHANNEL}},
        {"XYCZT", {ImageDimension::CHANNEL, ImageDimension::SLICE, ImageDimension::SEQUENCE}},
        {"XYCTZ", {ImageDimension::CHANNEL, ImageDimension::SEQUENCE, ImageDimension::SLICE}},
        {"XYTZC", {ImageDimension::SEQUENCE, ImageDimension::SLICE, ImageDimension::CHANNEL}},
        {"XYTCZ", {ImageDimension::SEQUENCE, ImageDimension::CHANNEL, ImageDimension::SLICE}},
    }};
    for (const auto& [name, order] : ORDERS) {
        // The match is exact and case-sensitive; any other text throws.
        if (text == name)
            return order;
    }
    throw dravel::Error("Error in OME XML: dimension order is invalid");
}

uint64_t OmePlaneTable::checkedSize(const std::string& name, uint64_t value)
{
    // Zero is refused, so no table ever has zero planes.
    if (value < 1 || value > MAX_SIZE)
        throw dravel::Error(fmt::format("Error in OME XML: {} {} is outside [1, {}]", name, value, MAX_SIZE));
    return value;
}

OmePlaneTable::OmePlaneTable(uint64_t sizeZ, uint64_t sizeC, uint64_t sizeT, Order order, OmePlaneBudget& budget)
    : m_order(order),
      m_budget(budget),
      m_sizes{1, 1, checkedSize("SizeZ", sizeZ), checkedSize("SizeC", sizeC), checkedSize("SizeT", sizeT)}
{
    // The whole image is charged to the shared budget before the table is allocated, so an
    // excessive declaration throws before memory is taken; every entry starts empty, a plane no
    // run assigned.
    const auto planes = _planeCount(sizeZ, sizeC, sizeT);
    m_budget.charge(planes);
    m_planes.resize(planes);
}

uint64_t OmePlaneTable::size(ImageDimension kind) const
{
    // at() throws for a kind beyond the five slots.
    return m_sizes.at(static_cast<std::size_t>(kind));
}

uint64_t OmePlaneTable::planeNumber(uint64_t z, uint64_t c, uint64_t t) const
{
    std::array<uint64_t, 5> position{0, 0, z, c, t};
    for (auto kind : m_order) {
        const auto index = static_cast<std::size_t>(kind);
        // Every coordinate is range-checked first, so the number returned is always below
        // planeCount.
        if (position[index] >= m_sizes[index])
            throw dravel::Error(fmt::format("Error in OME XML: First{} {} is outside Size{} {}", _kindName(kind),
                                            position[index], _kindName(kind), m_sizes[index]));
    }
    uint64_t number = 0;
    // Mixed radix with the first axis of the order fastest; example for XYZCT with SizeZ 3 and
    // SizeC 2: z 1, c 1, t 0 gives (0 x 2 + 1) x 3 + 1 = 4.
    for (auto it = m_order.rbegin(); it != m_order.rend(); ++it) {
        const auto index = static_cast<std::size_t>(*it);
        number = number * m_sizes[index] + position[index];
    }
    return number;
}

void OmePlaneTable::fillFromMainFile()
{
    // Plane k becomes directory k of file 0, used when the image has no TiffData element.
    for (std::size_t k = 0; k < m_planes.size(); ++k)
        m_planes[k] = OmePlaneSource{0, static_cast<uint32_t>(k)};
}

uint64_t OmePlaneTable::remainingFrom(uint64_t firstZ, uint64_t firstC, uint64_t firstT) const
{
    // The planes from that position to the end of the table, the most a run starting there can
    // fill.
    return planeCount() - planeNumber(firstZ, firstC, firstT);
}

void OmePlaneTable::assign(uint64_t firstZ, uint64_t firstC, uint64_t firstT, uint64_t ifd, uint64_t count,
                           uint32_t file)
{
    const auto first = planeNumber(firstZ, firstC, firstT);
    // planeCount() - first cannot underflow, as planeNumber keeps first below planeCount.
    if (count > planeCount() - first)
        throw dravel::Error(fmt::format("Error in OME XML: TiffData of {} planes from plane {} runs past the {} "
                                        "planes of the image",
                                        count, first, planeCount()));
    // Directories are stored as uint32_t, so the last one, ifd + count - 1, must not exceed the
    // 32-bit maximum; the test subtracts so that ifd + count never overflows.
    constexpr uint64_t DIRECTORY_LIMIT = uint64_t(std::numeric_limits<uint32_t>::max()) + 1;
    if (count > 0 && (ifd >= DIRECTORY_LIMIT || count > DIRECTORY_LIMIT - ifd))
        throw dravel::Error(fmt::format("Error in OME XML: TiffData directories {} to {} are beyond 32 bits", ifd,
                                        ifd + (count - 1)));
    // Assigned planes are charged on top of the declared ones, so repeated or overlapping runs
    // still count toward the limit; a later run overwrites an earlier one on the same plane.
    m_budget.charge(count);
    for (uint64_t k = 0; k < count; ++k)
        m_planes[first + k] = OmePlaneSource{file, static_cast<uint32_t>(ifd + k)};
}

const std::optional<OmePlaneSource>& OmePlaneTable::at(uint64_t z, uint64_t c, uint64_t t) const
{
    return m_planes[planeNumber(z, c, t)];
}

// Empty entries are planes no run assigned; they are reported once and shown as zeros.
uint64_t OmePlaneTable::missingCount() const
{
    uint64_t missing = 0;
    for (const auto& plane : m_planes)
        missing += plane ? 0 : 1;
    return missing;
}
