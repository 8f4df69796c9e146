#pragma once
// The vault commands' arguments "ROOT --data DIR ...": the vault is opened before the command's
// own work.
#include <cstdint>
#include <type_traits>
#include <utility>

#include "args.hpp"
#include "registry.hpp"
#include "vault_core/vault.hpp"

namespace lodex_dev {

// Reads `a` as `form` says, with ROOT and "--data DIR" besides (the positional counts of `form`
// leave ROOT out), opens the vault and returns body(vault, positionals) or body(vault, args),
// ROOT taken off the positionals; a usage error or a vault that can't be opened becomes the
// exit code.
template <class Body>
int with_vault(const Args& a, ArgForm form, Body body) {
    form.required.push_back("--data");
    ++form.min_positionals;
    if (form.max_positionals != SIZE_MAX) ++form.max_positionals;
    auto r = parse_args(a, form);
    if (!r) return r.error();
    auto v = vault_core::vault::Vault::open(r->positionals[0], *r->value("--data"));
    if (!v) return fail(v.error().message());
    r->positionals.erase(r->positionals.begin());
    if constexpr (std::is_invocable_v<Body&, vault_core::vault::Vault&, const Args&>)
        return body(*v, r->positionals);
    else
        return body(*v, std::as_const(*r));
}

}  // namespace lodex_dev
