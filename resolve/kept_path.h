#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "resolve/hydration_grammar.h"
#include "resolve/types.h"

namespace resolve {

// Keeps, of the hydration data, what the stream walk reads: the members along
// data_path::toStreams, the two stream lists at its end, and of each element of those lists its
// definition and main_url, with the values of all of these. A container in a kept place that
// holds nothing kept stays as an empty one of its kind; repeated names are all kept.
class KeptPath final : public grammar::Keeper {
public:
    // The most members and elements kept in all. A watch page has a few dozen; a hostile one of
    // millions of empty elements or repeated names would cost many times its size to hold.
    static constexpr std::size_t maxKept = 10'000;

    // Builds the kept values in `out`, through its handler interface.
    explicit KeptPath(HydratedData& out) : out_(out) {}

    bool keepMember(std::string_view name) override;
    bool keepElement() override;
    void null() override;
    void boolean(bool value) override;
    void number(std::string_view text) override;
    void string(std::string_view text) override;
    void startObject() override;
    void endObject() override;
    void startArray() override;
    void endArray() override;

private:
    struct Frame {
        std::size_t place;
        unsigned kept;  // members or elements
    };

    // Counts one more kept member or element; throws resolve::Error past maxKept.
    void countKept();
    void open(bool object);
    void close(bool object);

    HydratedData& out_;
    std::vector<Frame> frames_;  // kept containers only, so never deeper than the path
    std::size_t next_ = 0;       // the place of the value about to start
    std::size_t keptInAll_ = 0;
};

}  // namespace resolve
