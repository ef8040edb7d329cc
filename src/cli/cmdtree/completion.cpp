// Completion scripts for `brinwex <root> ...`, generated from the tree: each
// script carries a table of the command paths with their subcommands and
// flags, walks the words typed so far through it and offers the
// subcommands, or the flags when the word begins with "-". The bash and zsh
// scripts of all groups share one dispatcher for `brinwex` and a table of
// the groups, which each script joins once however often it is loaded; a
// completion that something else registered for `brinwex` before them gets
// the lines no group owns, behind a guard against being called back. Fish
// needs none of this: its completions of all groups simply add up.
#include <cctype>
#include <string>
#include <vector>

#include "cli/cmdtree/tree.hpp"

namespace brinwex::cmdtree {

namespace {

// Visits depth first and in pre-order: each command is pushed before any of its subcommands, and
// siblings keep the order Commands() gives them.
void Walk(const Command& c, std::vector<const Command*>& all) {
  all.push_back(&c);
  for (const auto& s : c.Commands()) Walk(*s, all);
}

// Every command of the tree, the root first. Each script builds one spec arm per entry. The arms
// are exact single-quoted paths, so their order only matters in that the catch-all arm comes after
// all of them.
std::vector<const Command*> AllCommands(const Command& root) {
  std::vector<const Command*> all;
  Walk(root, all);
  return all;
}

// The words offered after a command: its subcommands; after the root's
// `help`, the commands it can explain.
std::vector<const Command*> Offered(const Command& c) {
  std::vector<const Command*> subs;
  const Command* from = &c;
  // The root's own `help` qualifies only if it is a direct child of the root and has no
  // subcommands. Example: for a root with children "add" and "help", the words offered after
  // "help" are "add", because the loop below skips the help command itself. For any other command,
  // from is the command itself, and none of its children can equal it.
  bool help = c.Parent() && !c.Parent()->Parent() && c.Name() == "help" && c.Commands().empty();
  if (help) from = c.Parent();
  for (const auto& s : from->Commands()) {
    if (s.get() != &c) subs.push_back(s.get());
  }
  return subs;
}

// The identifier part of the scripts' function names.
std::string Ident(const Command& root) {
  std::string id = "brinwex_";
  // Every character that is not a letter or digit becomes "_", so the generated function names
  // stay valid shell identifiers: a root named "my-group" gives "brinwex_my_group".
  for (char c : root.Name()) id.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return id;
}

// A single-quoted shell word.
std::string Sq(const std::string& s) {
  // A quote closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'. A
  // newline becomes a space so that each generated case arm or complete line stays on one line.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else if (c == '\n') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// zsh's _describe separates the word from its description with ":".
std::string ZshEscapeColon(const std::string& s) {
  std::string out;
  for (char c : s) {
    // Only descriptions pass through here. Example: "Add: a thing" becomes "Add\: a thing", so
    // _describe takes the whole text as the description.
    if (c == ':') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

struct FlagWord {
  std::string word, usage;
  bool valued;
};

// A flag's shorthand word comes before its long word, and both carry the same usage with backticks
// removed. Any kind other than Bool counts as valued, meaning the next word is its value unless it
// was written as --flag=value.
std::vector<FlagWord> FlagWords(const Command& c) {
  std::vector<FlagWord> words;
  for (const auto& f : c.Flags()) {
    bool valued = f.kind != Command::Flag::Kind::Bool;
    std::string usage;
    for (char ch : f.usage) {
      if (ch != '`') usage.push_back(ch);
    }
    if (f.shorthand) words.push_back({std::string("-") + f.shorthand, usage, valued});
    words.push_back({"--" + f.name, usage, valued});
  }
  return words;
}

// Joins with single spaces and no trailing one; an empty list gives "".
std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

}  // namespace

// The script holds four parts in this order: the spec function, this group's function, the shared
// _brinwex dispatcher, and the lines that register the group and claim the brinwex command.
std::string BashCompletion(const Command& root) {
  const std::string id = Ident(root);
  const std::string fn = "_" + id;
  const std::string spec = "__" + id + "_spec";
  const std::string name = root.Name();
  // The table entry. The dispatcher splits it at its first colon: ${entry%%:*} gives the group
  // name and ${entry#*:} gives the function.
  const std::string entry = name + ":" + fn;
  std::string s;
  s += "# bash completion for brinwex " + name + "\n";
  s += "# Load it with: source <(brinwex " + name + " completion bash)\n";
  s += "# Every command group's script registers its group in one table that the\n";
  s += "# single completion of brinwex (_brinwex) dispatches on, so the scripts of\n";
  s += "# all groups may be sourced, or appended to one file, any number of times in\n";
  s += "# any order.\n\n";
  s += "# Subcommands, flags and the flags that take a value, per command path.\n";
  s += spec + "() {\n    case \"$1\" in\n";
  for (const Command* c : AllCommands(root)) {
    std::vector<std::string> subs, flags, valued;
    for (const Command* sub : Offered(*c)) subs.push_back(sub->Name());
    for (const auto& f : FlagWords(*c)) {
      flags.push_back(f.word);
      if (f.valued) valued.push_back(f.word);
    }
    // One arm per command, keyed by its CommandPath(). Example: a command with a Bool flag --x and
    // a string flag -o/--out gets flags='--x -o --out' and valued='-o --out'.
    s += "        " + Sq(c->CommandPath()) + ") subs=" + Sq(Join(subs)) + "; flags=" + Sq(Join(flags)) +
         "; valued=" + Sq(Join(valued)) + " ;;\n";
  }
  // An unknown path empties all three lists, so the script offers nothing there.
  s += "        *) subs=; flags=; valued= ;;\n    esac\n}\n\n";
  s += "# This group's share: its name as the first word, then its own lines.\n";
  s += "# compgen fails when nothing matches; \"|| :\" keeps a shell that runs\n";
  s += "# with set -e from ending on a Tab that has nothing to offer.\n";
  s += fn + "() {\n";
  s += "    local cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
  s += "    COMPREPLY=()\n";
  // At word 1 each group offers only its own name; _brinwex collects the names of all groups.
  s += "    if [[ $COMP_CWORD -eq 1 ]]; then\n";
  s += "        COMPREPLY=( $(compgen -W " + Sq(name) + " -- \"$cur\") ) || :\n";
  s += "        return 0\n    fi\n";
  s += "    [[ \"${COMP_WORDS[1]}\" == " + Sq(name) + " ]] || return 0\n";
  s += "    local path=" + Sq(name) + " subs flags valued w i skip=0\n";
  s += "    " + spec + " \"$path\"\n";
  // Walks the words between the group name and the cursor. Flags are passed over, along with the
  // value that follows a valued flag written without "="; a word listed in subs extends the path;
  // any other word leaves the path as it is. Example: "brinwex grp --out f sub <Tab>" skips f and
  // ends with the path "grp sub".
  s += "    for (( i = 2; i < COMP_CWORD; i++ )); do\n";
  s += "        w=\"${COMP_WORDS[i]}\"\n";
  s += "        if (( skip )); then skip=0; continue; fi\n";
  s += "        if [[ \"$w\" == -* ]]; then\n";
  s += "            [[ \"$w\" != *=* && \" $valued \" == *\" $w \"* ]] && skip=1\n";
  s += "            continue\n        fi\n";
  s += "        if [[ \" $subs \" == *\" $w \"* ]]; then\n";
  s += "            path=\"$path $w\"\n";
  s += "            " + spec + " \"$path\"\n        fi\n    done\n";
  // The cursor sits on the value of a valued flag, which no table knows.
  s += "    if (( skip )); then return 0; fi\n";
  s += "    if [[ \"$cur\" == -* ]]; then\n";
  s += "        COMPREPLY=( $(compgen -W \"$flags\" -- \"$cur\") ) || :\n";
  s += "    else\n";
  s += "        COMPREPLY=( $(compgen -W \"$subs\" -- \"$cur\") ) || :\n";
  s += "    fi\n    return 0\n}\n\n";
  // The same text appears in every group's script, so loading one script after another only
  // redefines _brinwex with identical code.
  s += R"(# The part every group's script shares. The table __brinwex_groups holds
# "name:function" once per group; __brinwex_other is a completion that
# something else registered for brinwex first, asked for the lines no group
# owns. A completion that hands lines back to _brinwex finds it busy and
# returns at once, so nothing can recurse. That other completion may fail
# when it has nothing to offer, which must not end a shell that runs with
# set -e.
_brinwex() {
    [[ -n "${__brinwex_busy-}" ]] && return 0
    local __brinwex_busy=1 entry found= reply=()
    if [[ -n "${__brinwex_other-}" && $COMP_CWORD -eq 1 ]] && declare -F "$__brinwex_other" >/dev/null; then
        COMPREPLY=()
        "$__brinwex_other" "$@" || :
        reply+=( "${COMPREPLY[@]}" )
    fi
    for entry in ${__brinwex_groups-}; do
        if [[ $COMP_CWORD -eq 1 || "${COMP_WORDS[1]}" == "${entry%%:*}" ]]; then
            [[ $COMP_CWORD -eq 1 ]] || found=1
            declare -F "${entry#*:}" >/dev/null || continue
            COMPREPLY=()
            "${entry#*:}" "$@"
            reply+=( "${COMPREPLY[@]}" )
        fi
    done
    if [[ -z "$found" && -n "${__brinwex_other-}" && $COMP_CWORD -gt 1 ]] && declare -F "$__brinwex_other" >/dev/null; then
        COMPREPLY=()
        "$__brinwex_other" "$@" || :
        reply+=( "${COMPREPLY[@]}" )
    fi
    COMPREPLY=( "${reply[@]}" )
    return 0
}

)";
  // "|| :": with no earlier completion `complete -p` fails, and a shell
  // that sources this under set -e and pipefail must not end there.
  s += "__brinwex_prev=\"$(complete -p brinwex 2>/dev/null | sed -n 's/.*-F \\([^ ]*\\).*/\\1/p')\" || :\n";
  // The table is one space-separated string. The entry is added only when it is not already
  // present, so sourcing the same script twice adds it once.
  s += "case \" ${__brinwex_groups-} \" in\n";
  s += "    *\" " + entry + " \"*) ;;\n";
  s += "    *) __brinwex_groups=\"${__brinwex_groups:+$__brinwex_groups }" + entry + "\" ;;\nesac\n";
  // __brinwex_prev is whatever function `complete -p` showed for brinwex. It is kept as
  // __brinwex_other only if it is neither a group's function nor _brinwex itself.
  s += "case \" $__brinwex_groups \" in\n";
  s += "    *\":$__brinwex_prev \"*) ;;\n";
  s +=
      "    *) [[ -n \"$__brinwex_prev\" && \"$__brinwex_prev\" != _brinwex ]] && __brinwex_other=\"$__brinwex_prev\" ;;\n";
  s += "esac\n";
  // Clears an earlier recorded other completion if it has since turned out to be a group's own
  // function.
  s += "case \" $__brinwex_groups \" in *\":${__brinwex_other-} \"*) __brinwex_other= ;; esac\n";
  s += "unset __brinwex_prev\n";
  // This replaces the previous registration, which is why that registration was read into
  // __brinwex_prev first.
  s += "complete -F _brinwex brinwex\n";
  return s;
}

// Same layout as the bash script, except that the lists are zsh arrays whose elements are
// single-quoted "word:description" pairs, while valued holds bare words.
std::string ZshCompletion(const Command& root) {
  const std::string id = Ident(root);
  const std::string fn = "_" + id;
  const std::string spec = "__" + id + "_spec";
  const std::string cands = "__" + id + "_candidates";
  const std::string name = root.Name();
  const std::string entry = name + ":" + fn;
  std::string s;
  s += "#compdef brinwex\n";
  s += "# zsh completion for brinwex " + name + "\n";
  s += "# Load it with: source <(brinwex " + name + " completion zsh)\n";
  s += "# Every command group's script registers its group in one table that the\n";
  s += "# single completion of brinwex (_brinwex) dispatches on, so the scripts of\n";
  s += "# all groups may be sourced, or appended to one file _brinwex on fpath, any\n";
  s += "# number of times in any order.\n\n";
  s += "# Subcommands and flags (\"word:description\") and the flags that take a value, per command path.\n";
  s += spec + "() {\n    case \"$1\" in\n";
  for (const Command* c : AllCommands(root)) {
    std::string subs, flags, valued;
    // Example: a subcommand "add" with the short text "Add: a thing" becomes 'add:Add\: a thing'.
    for (const Command* sub : Offered(*c)) subs += " " + Sq(sub->Name() + ":" + ZshEscapeColon(sub->Short()));
    for (const auto& f : FlagWords(*c)) {
      flags += " " + Sq(f.word + ":" + ZshEscapeColon(f.usage));
      if (f.valued) valued += " " + Sq(f.word);
    }
    s += "        (" + Sq(c->CommandPath()) + ") subs=(" + subs + " ); flags=(" + flags + " ); valued=(" + valued +
         " ) ;;\n";
  }
  s += "        (*) subs=(); flags=(); valued=() ;;\n    esac\n}\n\n";
  s += "# Prints the candidates for the words after brinwex, the last one being completed.\n";
  s += cands + "() {\n";
  s += "    local -a subs flags valued names\n";
  // The arguments are words[2,CURRENT], so $1 is the group name and the last argument is the word
  // being completed. The loop therefore stops before that last argument.
  s += "    local path=" + Sq(name) + " w i skip=0 cur=\"${@[-1]}\"\n";
  s += "    " + spec + " \"$path\"\n";
  s += "    for (( i = 2; i < $#; i++ )); do\n";
  s += "        w=\"${@[i]}\"\n";
  s += "        if (( skip )); then skip=0; continue; fi\n";
  s += "        if [[ \"$w\" == -* ]]; then\n";
  // (Ie) gives the index of an exact match, or 0 when there is none.
  s += "            [[ \"$w\" != *=* && ${valued[(Ie)$w]} -gt 0 ]] && skip=1\n";
  s += "            continue\n        fi\n";
  // Strips the descriptions from the pairs so that a typed word can be matched against the bare
  // subcommand names.
  s += "        names=(\"${subs[@]%%:*}\")\n";
  s += "        if (( ${names[(Ie)$w]} )); then\n";
  s += "            path=\"$path $w\"\n";
  s += "            " + spec + " \"$path\"\n        fi\n    done\n";
  s += "    (( skip )) && return 0\n";
  s += "    if [[ \"$cur\" == -* ]]; then\n";
  s += "        (( ${#flags} )) && print -rl -- \"${flags[@]}\"\n";
  s += "    else\n";
  s += "        (( ${#subs} )) && print -rl -- \"${subs[@]}\"\n";
  s += "    fi\n    return 0\n}\n\n";
  s += "# This group's share: its name as the first word, then its own lines.\n";
  s += fn + "() {\n";
  s += "    local -a candidates\n";
  s += "    if (( CURRENT == 2 )); then\n";
  s += "        candidates=(" + Sq(name + ":" + ZshEscapeColon(root.Short())) + ")\n";
  s += "    elif [[ \"${words[2]}\" == " + Sq(name) + " ]]; then\n";
  // (@f) splits the printed candidates into one element per line, and the next line drops empty
  // elements.
  s += "        candidates=(\"${(@f)$(" + cands + " \"${(@)words[2,CURRENT]}\")}\")\n";
  s += "        candidates=(\"${(@)candidates:#}\")\n";
  s += "    fi\n";
  // A nonzero return tells the caller that this group had nothing to offer.
  s += "    (( ${#candidates} )) || return 1\n";
  s += "    # Gathered by _brinwex into one list when it asks for them.\n";
  // ${+__brinwex_gathered} is 1 only while the array exists, which it does inside _brinwex, where
  // it is declared local. A group function called directly describes its own candidates instead of
  // appending them.
  s += "    if (( ${+__brinwex_gathered} )); then __brinwex_gathered+=(\"${candidates[@]}\"); return 0; fi\n";
  s += "    _describe -t commands 'brinwex " + name + "' candidates\n";
  s += "}\n\n";
  // Unlike the bash dispatcher, this one runs _describe once over the candidates gathered from
  // every matching group. The other completion is asked whenever no group claimed word 2,
  // including at word 2 itself.
  s += R"(# The part every group's script shares. The table __brinwex_groups holds
# "name:function" once per group; __brinwex_other is a completion that
# something else registered for brinwex first, asked for the lines no group
# owns. A completion that hands lines back to _brinwex finds it busy and
# returns at once, so nothing can recurse.
_brinwex() {
    [[ -n "${__brinwex_busy-}" ]] && return 1
    local __brinwex_busy=1 entry found= ret=1
    local -a __brinwex_gathered
    for entry in "${__brinwex_groups[@]}"; do
        if (( CURRENT == 2 )) || [[ "${words[2]}" == "${entry%%:*}" ]]; then
            (( CURRENT == 2 )) || found=1
            (( $+functions[${entry#*:}] )) && "${entry#*:}" "$@"
        fi
    done
    (( ${#__brinwex_gathered} )) && _describe -t commands 'brinwex' __brinwex_gathered && ret=0
    if [[ -z "$found" && -n "${__brinwex_other-}" ]] && (( $+functions[$__brinwex_other] )); then
        "$__brinwex_other" "$@" && ret=0
    fi
    return ret
}

typeset -ga __brinwex_groups
)";
  // Registers the entry once however often the file is loaded; typeset -ga above keeps the table
  // global.
  s += "(( ${__brinwex_groups[(Ie)" + entry + "]} )) || __brinwex_groups+=(" + entry + ")\n";
  // funcstack[1] names the function currently running. It equals _brinwex when the file is running
  // as the autoloaded function's body. In that case the file is sourced again through its own
  // path, given by %x, so that every group's part and the dispatcher get defined.
  s += "if [[ \"${funcstack[1]-}\" == _brinwex ]]; then\n";
  s += "    # Autoloaded from a folder on fpath, this file runs as the body of\n";
  s += "    # _brinwex and would stop here. Loaded whole as a script instead, every\n";
  s += "    # group's part in it registers itself; then the dispatcher completes.\n";
  s += "    source \"${(%):-%x}\" && _brinwex \"$@\"\n";
  s += "    return\n";
  // compdef exists only after compinit. _comps[brinwex] holds the function registered for brinwex
  // before this script, if there is one.
  s += "elif (( $+functions[compdef] )); then\n";
  s += "    __brinwex_prev=\"${_comps[brinwex]-}\"\n";
  s += "    if [[ -n \"$__brinwex_prev\" && \"$__brinwex_prev\" != _brinwex ]] &&\n";
  s += "        (( ! ${__brinwex_groups[(I)*:$__brinwex_prev]} )); then\n";
  s += "        __brinwex_other=\"$__brinwex_prev\"\n";
  s += "    fi\n";
  // Clears __brinwex_other when it matches a group's function in the table.
  s += "    (( ${__brinwex_groups[(I)*:${__brinwex_other:-:}]} )) && __brinwex_other=\n";
  s += "    unset __brinwex_prev\n";
  s += "    compdef _brinwex brinwex\n";
  s += "fi\n";
  return s;
}

// Has no dispatcher: each complete line is guarded by a condition that checks this tree's path,
// and fish merges the lines of all groups.
std::string FishCompletion(const Command& root) {
  const std::string id = Ident(root);
  const std::string spec = "__" + id + "_spec";
  const std::string pathfn = "__" + id + "_path";
  const std::string at = "__" + id + "_at";
  const std::string name = root.Name();
  std::string s;
  s += "# fish completion for brinwex " + name + "\n";
  s += "# Load it with: brinwex " + name + " completion fish | source\n\n";
  s += "# Subcommands and the flags that take a value, per command path.\n";
  s += "function " + spec + "\n    switch $argv[1]\n";
  for (const Command* c : AllCommands(root)) {
    std::vector<std::string> subs, valued;
    for (const Command* sub : Offered(*c)) subs.push_back(Sq(sub->Name()));
    for (const auto& f : FlagWords(*c)) {
      if (f.valued) valued.push_back(Sq(f.word));
    }
    s += "        case " + Sq(c->CommandPath()) + "\n";
    // Each element is single-quoted; set -g makes the lists global so the path function can read
    // them after calling the spec.
    s += "            set -g __" + id + "_subs " + Join(subs) + "\n";
    s += "            set -g __" + id + "_valued " + Join(valued) + "\n";
  }
  s += "        case '*'\n            set -g __" + id + "_subs\n            set -g __" + id + "_valued\n";
  s += "    end\nend\n\n";
  // commandline -opc gives the tokens before the cursor. "-" cannot equal any command path, so
  // every line of this tree stays silent when word 2 names another group.
  s += "# The command path of the words typed so far (\"\" right after brinwex, \"-\" for another tree).\n";
  s += "function " + pathfn + "\n";
  s += "    set -l words (commandline -opc)\n";
  s += "    if test (count $words) -lt 2\n        echo ''\n        return\n    end\n";
  s += "    if test \"$words[2]\" != " + Sq(name) + "\n        echo '-'\n        return\n    end\n";
  s += "    set -l path " + Sq(name) + "\n";
  s += "    " + spec + " $path\n";
  s += "    set -l skip 0\n";
  s += "    for w in $words[3..-1]\n";
  s += "        if test $skip -eq 1\n            set skip 0\n            continue\n        end\n";
  s += "        if string match -q -- '-*' $w\n";
  s += "            if not string match -q -- '*=*' $w; and contains -- $w $__" + id + "_valued\n";
  s += "                set skip 1\n            end\n            continue\n        end\n";
  s += "        if contains -- $w $__" + id + "_subs\n";
  s += "            set path \"$path $w\"\n";
  s += "            " + spec + " $path\n        end\n    end\n";
  s += "    echo $path\nend\n\n";
  // The condition of each complete line: true only when the typed path equals the argument
  // exactly.
  s += "function " + at + "\n    set -l p (" + pathfn + ")\n    test \"$p\" = \"$argv[1]\"\nend\n\n";
  // The group's name is offered right after brinwex, when the path function prints "".
  s += "complete -c brinwex -n " + Sq(at + " ''") + " -f -a " + Sq(name) + " -d " + Sq(root.Short()) + "\n";
  for (const Command* c : AllCommands(root)) {
    // The path is quoted twice because the condition is a command line of its own. Example: for
    // the path "grp sub" of the root "grp", the result is '__brinwex_grp_at '\''grp sub'\'''.
    std::string cond = Sq(at + " " + Sq(c->CommandPath()));
    // No command of a tree takes a file: without this fish offers the
    // files of the current folder wherever no word is given (switch <id>).
    s += "complete -c brinwex -n " + cond + " -f\n";
    // A subcommand's name is offered together with its short text as the description.
    for (const Command* sub : Offered(*c)) {
      s += "complete -c brinwex -n " + cond + " -f -a " + Sq(sub->Name()) + " -d " + Sq(sub->Short()) + "\n";
    }
    // A Bool flag gets -f (no files); every other kind gets -x, which requires an argument and
    // also offers no files. As in FlagWords, backticks are removed from the usage.
    for (const auto& f : c->Flags()) {
      std::string usage;
      for (char ch : f.usage) {
        if (ch != '`') usage.push_back(ch);
      }
      s += "complete -c brinwex -n " + cond + (f.shorthand ? std::string(" -s ") + f.shorthand : "") + " -l " + f.name +
           (f.kind == Command::Flag::Kind::Bool ? " -f" : " -x") + " -d " + Sq(usage) + "\n";
    }
  }
  return s;
}

}  // namespace brinwex::cmdtree
