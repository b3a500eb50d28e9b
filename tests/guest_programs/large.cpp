// A hosted C++ program linked statically against glibc and libstdc++: a large body of
// real compiler output (streams, containers, strings, exceptions, floating point) for
// the decoder and disassembler to chew through. It is not meant to be run.
#include <cmath>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Account {
    std::string owner;
    double balance = 0.0;
    std::vector<float> history;
};

class Ledger {
public:
    void Deposit(const std::string& owner, double amount) {
        if (amount <= 0.0) throw std::invalid_argument("deposit must be positive: " + owner);
        auto& account = accounts_[owner];
        account.owner = owner;
        account.balance += amount;
        account.history.push_back(static_cast<float>(amount));
    }

    void Withdraw(const std::string& owner, double amount) {
        auto it = accounts_.find(owner);
        if (it == accounts_.end()) throw std::out_of_range("no account for " + owner);
        if (it->second.balance < amount) throw std::runtime_error("insufficient funds for " + owner);
        it->second.balance -= amount;
        it->second.history.push_back(-static_cast<float>(amount));
    }

    double Total() const {
        double total = 0.0;
        for (const auto& [name, account] : accounts_) total += account.balance;
        return total;
    }

    std::string Report() const {
        std::ostringstream out;
        out << std::fixed << std::setprecision(2);
        for (const auto& [name, account] : accounts_) {
            float spread = 0.0f;
            for (float entry : account.history) spread += std::fabs(entry);
            out << std::setw(10) << name << ' ' << account.balance << " (" << account.history.size()
                << " entries, spread " << std::sqrt(spread) << ")\n";
        }
        return out.str();
    }

private:
    std::map<std::string, Account> accounts_;
};

}  // namespace

int main(int argc, char** argv) {
    Ledger ledger;
    std::vector<std::string> names = {"ada", "brook", "cyd", "dara"};
    for (int round = 0; round < 5; ++round)
        for (size_t i = 0; i < names.size(); ++i) ledger.Deposit(names[i], 10.5 * (round + 1) + static_cast<double>(i));
    int failures = 0;
#ifdef LARGE_WITHOUT_REFUSALS
    // No request is refused, so nothing is thrown.
    for (const auto& request : {std::pair<std::string, double>{"ada", 20.0}}) {
#else
    for (const auto& request : {std::pair<std::string, double>{"ada", 20.0}, {"eve", 1.0}, {"cyd", 1e6}}) {
#endif
        try {
            ledger.Withdraw(request.first, request.second);
        } catch (const std::exception& error) {
            std::cerr << "refused: " << error.what() << '\n';
            ++failures;
        }
    }
    std::map<int, std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments[i] = argv[i];
    std::cout << ledger.Report() << "total " << ledger.Total() << ", " << failures << " refused, "
              << arguments.size() << " arguments\n";
    return failures == 2 ? 0 : 1;
}
