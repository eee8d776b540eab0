# Sets a help text laid out as a manual page in roff, line for line: upper-case headings at the
# left margin become sections; text indented by four is a paragraph; a line indented by four
# followed by lines indented by eight is a term and its description (several such lines in a
# row share one description); "term  description" with two or more spaces between is a table
# row. Inside a description, a line indented by eight followed by lines indented by twelve is a
# term of its own and its description, set in from the description (a command's options under
# the command). SYNOPSIS is kept as laid out. The sections of the file named by -v include ([SEE ALSO]
# and roff text under it, as help2man's include files) are appended, except NAME.

# Roff escapes: backslashes, minus signs (so that options copy as typed), and a leading dot or
# quote, which roff would take for a request.
function esc(s) {
    gsub(/\\/, "\\e", s)
    gsub(/-/, "\\-", s)
    if (s ~ /^[.']/) s = "\\&" s
    return s
}

# A term in bold, its upper-case placeholders (DEVICE, MS, N) in italics.
function term(s,    out, word, lead, trail, core) {
    s = esc(s)
    out = ""
    while (match(s, /(^|[^A-Za-z0-9_])[A-Z][A-Z_]*([^A-Za-z0-9_]|$)/)) {
        word = substr(s, RSTART, RLENGTH)
        lead = substr(word, 1, 1) ~ /[A-Z]/ ? "" : substr(word, 1, 1)
        trail = substr(word, length(word), 1) ~ /[A-Z_]/ ? "" : substr(word, length(word), 1)
        core = substr(word, length(lead) + 1, length(word) - length(lead) - length(trail))
        out = out substr(s, 1, RSTART - 1) lead "\\fI" core "\\fB"
        s = trail substr(s, RSTART + RLENGTH)
    }
    return "\\fB" out s "\\fR"
}

function blank_line(s) { return s ~ /^ *$/ }
function indent(s) { match(s, /^ */); return RLENGTH }

# True when line i starts a run of lines indented by four that ends in a description indented
# by eight: the run are terms.
function terms_from(i,    j) {
    for (j = i; j <= n && !blank_line(line[j]) && indent(line[j]) == 4; j++) {}
    return j <= n && !blank_line(line[j]) && indent(line[j]) >= 8
}

# True when line i, indented by eight, is a term whose description (indented by twelve) follows.
function inner_term(i) {
    return indent(line[i]) == 8 && i < n && !blank_line(line[i + 1]) && indent(line[i + 1]) == 12
}

# Ends the inner terms, back to the description's margin.
function end_inner() {
    if (inner) print ".RE"
    inner = 0
}

{ line[++n] = $0 }

END {
    in_terms = 0
    for (i = 1; i <= n; i++) {
        s = line[i]
        if (s ~ /^[A-Z][A-Z ]*[A-Z]$/) {
            end_inner()
            if (section == "SYNOPSIS") print ".fi"
            section = s
            print ".SH " s
            if (section == "SYNOPSIS") print ".nf"
            first = 1
            blank = 0
            continue
        }
        if (blank_line(s)) { blank = 1; in_terms = 0; continue }
        text = substr(s, 5)
        if (inner && indent(s) < 12 && !inner_term(i)) end_inner()
        if (section == "NAME") {
            split(text, parts, " - ")
            sub(/^[^ ]+ - /, "", text)
            print esc(parts[1]) " \\- " esc(text)
        } else if (section == "SYNOPSIS") {
            if (blank && !first) print ""
            print esc(text)
        } else if (indent(s) == 4 && match(text, /^[^ ]+( [^ ]+)*   */)) {
            # A table row: a term, two or more spaces, its description.
            description = substr(text, RLENGTH + 1)
            tag = substr(text, 1, RLENGTH)
            sub(/ +$/, "", tag)
            print ".TP"
            print term(tag)
            print esc(description)
        } else if (indent(s) == 4 && (in_terms || terms_from(i))) {
            print (in_terms ? ".TQ" : ".TP")
            print term(text)
            in_terms = indent(line[i + 1]) == 4
        } else if (indent(s) == 4) {
            if (blank && !first) print ".PP"
            print esc(text)
        } else if (inner_term(i)) {
            if (!inner) print ".RS"
            inner = 1
            print ".TP"
            sub(/^ +/, "", s)
            print term(s)
        } else {
            # A description, or the continuation of one.
            if (blank) print ".IP"
            sub(/^ +/, "", s)
            print esc(s)
        }
        blank = 0
        first = 0
    }
    end_inner()
    if (section == "SYNOPSIS") print ".fi"

    keep = 0
    while (include != "" && (getline s < include) > 0) {
        if (s ~ /^\[.*\]$/) {
            heading = toupper(substr(s, 2, length(s) - 2))
            keep = heading != "NAME"
            if (keep) print ".SH " heading
        } else if (keep) {
            print s
        }
    }
}
