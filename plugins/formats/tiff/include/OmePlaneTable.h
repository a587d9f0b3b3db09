// OmePlaneTable, OmePlaneSource, OmePlaneBudget: the file and directory of each plane of an OME image.
#pragma once

#include <dravel/Enums.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where one plane of an OME image is stored: a file of the data set (0 is the main file) and a
// directory of that file.
struct OmePlaneSource {
    uint32_t file = 0;
    uint32_t ifd = 0;

    bool operator==(const OmePlaneSource&) const = default;
};

// The planes that one data set may declare over all its Images and assign through its TiffData
// elements. Each declared plane costs a table entry and a slot in a stack, each assigned plane a
// step, whatever the size of the XML that asks for them: the budget keeps both proportional to a
// bound instead.
class OmePlaneBudget {
public:
    static constexpr uint64_t MAX_PLANES = uint64_t(1) << 22;

    // Counts `planes` more; dravel::Error naming the count once the total passes MAX_PLANES.
    void charge(uint64_t planes);
    uint64_t used() const { return m_used; }

private:
    uint64_t m_used = 0;
};

// The planes of one OME image, numbered in the order of its DimensionOrder: the first kind
// written after XY varies fastest. Every size, index and run is checked here, so nothing built on
// the table can address a plane outside it.
class OmePlaneTable {
public:
    // The three stacked kinds in the order written (fastest-varying first).
    using Order = std::array<dravel::ImageDimension, 3>;

    static constexpr uint64_t MAX_SIZE = 2147483647;

    // One of XYZCT, XYZTC, XYCZT, XYCTZ, XYTZC, XYTCZ; otherwise dravel::Error.
    static Order parseDimensionOrder(const std::string& text);
    // `value` when it lies in [1, MAX_SIZE]; otherwise dravel::Error naming the attribute.
    static uint64_t checkedSize(const std::string& name, uint64_t value);

    // Every plane starts without data. Sizes are checked (checkedSize); their product is charged to
    // `budget`, which every later assignment is charged to as well and which must outlive the table.
    OmePlaneTable(uint64_t sizeZ, uint64_t sizeC, uint64_t sizeT, Order order, OmePlaneBudget& budget);

    const Order& order() const { return m_order; }
    uint64_t size(dravel::ImageDimension kind) const;
    uint64_t planeCount() const { return m_planes.size(); }

    // The number of plane (z, c, t); dravel::Error outside the sizes.
    uint64_t planeNumber(uint64_t z, uint64_t c, uint64_t t) const;

    // Plane k is directory k of the main file.
    void fillFromMainFile();
    // Planes p0 .. p0 + count - 1 (p0 the number of the first plane) come from directories
    // ifd .. ifd + count - 1 of `file`; a later call overwrites what an earlier one set.
    // dravel::Error when the first plane lies outside the sizes, the run leaves the table, a
    // directory number needs more than 32 bits or the run exhausts the budget.
    void assign(uint64_t firstZ, uint64_t firstC, uint64_t firstT, uint64_t ifd, uint64_t count, uint32_t file);
    // The planes left from plane (firstZ, firstC, firstT) to the end of the table.
    uint64_t remainingFrom(uint64_t firstZ, uint64_t firstC, uint64_t firstT) const;

    const std::optional<OmePlaneSource>& at(uint64_t z, uint64_t c, uint64_t t) const;
    uint64_t missingCount() const;

private:
    Order m_order;
    OmePlaneBudget& m_budget;
    // Sizes indexed by dimension kind (COLUMN and ROW unused, 1).
    std::array<uint64_t, 5> m_sizes;
    std::vector<std::optional<OmePlaneSource>> m_planes;
};
