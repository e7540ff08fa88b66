#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace db {

class Dataset;

// How an operation sends its SQL: connecting on demand, and logging each
// statement once it has taken effect. The window provides it.
struct Runner {
    std::function<void(Dataset& dataset, const std::string& text)> run;
    // Single statements that take effect together or not at all; onResult(i)
    // runs as statement i's result arrives.
    std::function<void(Dataset& dataset, const std::vector<std::string>& texts,
                       const std::function<void(std::size_t)>& onResult)>
        runBatch;
    // Texts that need no answer before the next one, sent as one request (one
    // transaction); the dataset takes the last one's result.
    std::function<void(Dataset& dataset, const std::vector<std::string>& texts)> runScript;
};

}  // namespace db
