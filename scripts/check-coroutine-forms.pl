#!/usr/bin/env perl
# Fails on the coroutine forms that g++ 12 miscompiles (docs/DEVELOPING.md,
# "Coroutines and g++ 12", lists them with their safe rewrites):
#   1. co_await in the condition of if, while, for or switch;
#   2. more than one co_await in one statement (a co_await nested in another,
#      or in the operand of another);
#   3. co_await anywhere but at the start of a statement or as the
#      initializer of a new named local ("T x = co_await ...;"), e.g.
#      "x = co_await ..." (assignment through operator=), "f(co_await ...)",
#      "!co_await ...", "co_return co_await ...";
#   4. an awaited call with a temporary as an argument: a string literal, a
#      braced list, a lambda, or a call other than the non-owning wrappers
#      (asio::buffer, asio::redirect_error, asio::as_tuple, std::move,
#      std::ref, std::cref, casts, std::min/max, std::chrono durations) and
#      the plain accessors (.data(), .size(), .get(), .socket() ...);
#   5. a lambda as the coroutine that co_spawn starts.
# Usage: check-coroutine-forms.pl [FILE|DIR ...] (default: engine sim tests bench
# under the repository root). Exit status 1 when a banned form was found.
use strict;
use warnings;
use File::Find;
use File::Basename qw(dirname);
use Cwd qw(abs_path);

my $root = abs_path(dirname(__FILE__) . "/..");
my @inputs = @ARGV ? @ARGV : map { "$root/$_" } qw(engine sim tests bench);
my @files;
for my $in (@inputs) {
    if (-d $in) {
        find({ wanted => sub { push @files, $File::Find::name if /\.(?:cpp|h|hpp|cc)$/ }, no_chdir => 1 }, $in);
    } elsif (-f $in) {
        push @files, $in;
    }
}

my %freeCalls = map { $_ => 1 } qw(
    asio::buffer boost::asio::buffer buffer asio::redirect_error boost::asio::redirect_error redirect_error
    asio::as_tuple boost::asio::as_tuple std::move std::ref std::cref static_cast reinterpret_cast const_cast
    sizeof std::min std::max std::chrono::milliseconds std::chrono::seconds std::chrono::microseconds);
my %memberCalls = map { $_ => 1 } qw(data size length get socket get_executor native_handle c_str count
    lowest_layer begin end);

my $violations = 0;
my $file;

sub report {
    my ($line, $why, $text) = @_;
    $text =~ s/\s+/ /g;
    $text = substr($text, 0, 160) . " ..." if length($text) > 160;
    my $shown = $file;
    $shown =~ s/^\Q$root\E\///;
    print "$shown:$line: $why\n    $text\n";
    $violations++;
}

# Comments removed, string and character literals reduced to "S" and 'c';
# line feeds kept so that line numbers stay right.
sub clean {
    my ($src) = @_;
    my $out = '';
    my $n = length $src;
    my $i = 0;
    while ($i < $n) {
        my $c = substr($src, $i, 1);
        my $two = substr($src, $i, 2);
        if ($two eq '//') {
            my $e = index($src, "\n", $i);
            $e = $n if $e < 0;
            $i = $e;
        } elsif ($two eq '/*') {
            my $e = index($src, '*/', $i + 2);
            $e = $n - 2 if $e < 0;
            my $body = substr($src, $i, $e + 2 - $i);
            $out .= "\n" x ($body =~ tr/\n//);
            $i = $e + 2;
        } elsif ($c eq 'R' && substr($src, $i, 2) eq 'R"' && ($i == 0 || substr($src, $i - 1, 1) !~ /\w/)) {
            my $open = index($src, '(', $i);
            my $delim = substr($src, $i + 2, $open - $i - 2);
            my $close = index($src, ")$delim\"", $open);
            $close = $n if $close < 0;
            my $body = substr($src, $i, $close - $i);
            $out .= '"S"' . ("\n" x ($body =~ tr/\n//));
            $i = $close + length($delim) + 2;
        } elsif ($c eq '"' || $c eq "'") {
            my $j = $i + 1;
            while ($j < $n) {
                my $d = substr($src, $j, 1);
                if ($d eq '\\') { $j += 2; next; }
                last if $d eq $c || $d eq "\n";
                $j++;
            }
            $out .= $c eq '"' ? '"S"' : "'c'";
            $i = $j + 1;
        } else {
            $out .= $c;
            $i++;
        }
    }
    return $out;
}

# Index of the parenthesis matching the one at $open.
sub matching {
    my ($s, $open) = @_;
    my $depth = 0;
    for (my $i = $open; $i < length $s; $i++) {
        my $c = substr($s, $i, 1);
        $depth++ if $c eq '(' || $c eq '[' || $c eq '{';
        $depth-- if $c eq ')' || $c eq ']' || $c eq '}';
        return $i if $depth == 0;
    }
    return -1;
}

# Splits at the given separator (regex) where no bracket is open.
sub splitTop {
    my ($s, $sep) = @_;
    my @parts;
    my $depth = 0;
    my $cur = '';
    my $i = 0;
    while ($i < length $s) {
        my $c = substr($s, $i, 1);
        $depth++ if $c =~ /[(\[{]/;
        $depth-- if $c =~ /[)\]}]/;
        if ($depth == 0 && substr($s, $i) =~ /^($sep)/) {
            push @parts, $cur;
            $cur = '';
            $i += length $1;
            next;
        }
        $cur .= $c;
        $i++;
    }
    push @parts, $cur;
    return @parts;
}

sub trim { my ($s) = @_; $s =~ s/^\s+|\s+$//g; return $s; }

sub checkArg {
    my ($line, $arg, $stmt) = @_;
    $arg = trim($arg);
    return if $arg eq '';
    if ($arg =~ /"S"/) {
        report($line, "string literal as an argument of an awaited call (a temporary): use a named local", $stmt);
        return;
    }
    if ($arg =~ /LAMBDA_BODY/ || $arg =~ /\[[^\]]*\]\s*\(/) {
        report($line, "lambda as an argument of an awaited call: use a named local", $stmt);
        return;
    }
    if ($arg =~ /\{/) {
        report($line, "braced temporary as an argument of an awaited call: use a named local", $stmt);
        return;
    }
    while ($arg =~ /((?:\.|->)?)\s*([A-Za-z_][\w:]*)\s*(?:<[^()]*>)?\s*\(/g) {
        my ($member, $name) = ($1, $2);
        next if $member ne '' && $memberCalls{$name};
        next if $member eq '' && $freeCalls{$name};
        report($line, "call result ($name(...)) as an argument of an awaited call (a temporary): use a named local",
               $stmt);
        return;
    }
}

# Every argument list of the awaited postfix expression.
sub checkCall {
    my ($line, $e, $stmt) = @_;
    my $i = 0;
    while ($i < length $e) {
        my $c = substr($e, $i, 1);
        if ($c eq '(') {
            my $close = matching($e, $i);
            return if $close < 0;
            checkArg($line, $_, $stmt) for splitTop(substr($e, $i + 1, $close - $i - 1), ',');
            $i = $close + 1;
            next;
        }
        if ($c eq '[' || $c eq '{') {
            report($line, "lambda or braced temporary in an awaited expression: use a named local", $stmt);
            return;
        }
        $i++;
    }
}

sub checkOperand {
    my ($line, $e, $stmt) = @_;
    $e = trim($e);
    if (substr($e, 0, 1) eq '(' && matching($e, 0) == length($e) - 1) {
        my @parts = splitTop(substr($e, 1, -1), '\|\||&&');
        checkCall($line, $_, $stmt) for @parts;
        return;
    }
    checkCall($line, $e, $stmt);
}

sub analyze {
    my ($line, $s) = @_;
    $s = trim($s);
    $s =~ s/\s+/ /g;
    my $orig = $s;
    # Labels and leading keywords.
    while ($s =~ s/^(?:case\s+(?:[^:]|::)+:(?!:)|default\s*:(?!:)|else\b|do\b|try\b)\s*//) { }
    if ($s =~ /^(?:if|while|for|switch)\s*(?:constexpr\s*)?\(/) {
        my $open = index($s, '(');
        my $close = matching($s, $open);
        return if $close < 0;
        my $cond = substr($s, $open + 1, $close - $open - 1);
        if ($cond =~ /\bco_await\b/) {
            report($line, "co_await in a condition: await into a named local before the if/while/for/switch",
                   $orig);
            return;
        }
        my $rest = substr($s, $close + 1);
        analyze($line, $rest) if $rest =~ /\bco_await\b/;
        return;
    }
    my $count = () = $s =~ /\bco_await\b/g;
    return if $count == 0;
    if ($count > 1) {
        report($line, "more than one co_await in one statement (nested co_await): one per statement", $orig);
        return;
    }
    if ($s =~ /^co_await\b(.*)$/) {
        checkOperand($line, $1, $orig);
        return;
    }
    if ($s =~ /^(.*?)=\s*co_await\b(.*)$/s) {
        my ($lhs, $operand) = ($1, $2);
        if ($lhs =~ /[-+*\/%&|^<>!=]$/) {
            report($line, "co_await inside an expression: await into a named local first", $orig);
            return;
        }
        $lhs = trim($lhs);
        my $declaration = $lhs =~ /^(?:auto|const\s+auto)\s*&{0,2}\s*\[[^\]]*\]$/
            || $lhs =~ /^(?:(?:const|static|constexpr|volatile)\s+)*[A-Za-z_][\w:]*(?:\s*<.*>)?(?:\s*::\s*\w+)*[\s\*&]+(?:const\s+)?[A-Za-z_]\w*$/;
        if (!$declaration) {
            if ($lhs =~ /^[\w.\->\[\]\*]+$/) {
                report($line, "assignment through operator= (x = co_await ...): declare a new named local instead",
                       $orig);
            } else {
                report($line, "co_await inside an expression: await into a named local first", $orig);
            }
            return;
        }
        checkOperand($line, $operand, $orig);
        return;
    }
    if ($s =~ /^co_return\s+co_await\b/) {
        report($line, "co_return co_await: await into a named local, then co_return it", $orig);
        return;
    }
    report($line, "co_await inside an expression: await into a named local first", $orig);
}

sub checkSpawn {
    my ($line, $s) = @_;
    while ($s =~ /\bco_spawn\s*\(/g) {
        my $open = pos($s) - 1;
        my $close = matching($s, $open);
        last if $close < 0;
        my @args = splitTop(substr($s, $open + 1, $close - $open - 1), ',');
        if (@args >= 2 && ($args[1] =~ /LAMBDA_BODY/ || $args[1] =~ /^\s*\[/)) {
            report($line, "lambda as the coroutine of co_spawn: spawn a plain coroutine function", $s);
        }
    }
}

for my $f (sort @files) {
    $file = $f;
    open(my $fh, '<', $f) or die "$f: $!";
    local $/;
    my $src = <$fh>;
    close $fh;
    next unless $src =~ /\bco_await\b|\bco_spawn\b/;
    my $text = clean($src);

    my @frames;   # each '{': ['init'] or ['block'] or ['lambda', savedText, savedDepth, savedLine]
    my $cur = '';
    my $depth = 0;
    my $line = 1;
    my $startLine = 1;
    my $emit = sub {
        my ($t) = @_;
        return if $t !~ /\S/;
        analyze($startLine, $t) if $t =~ /\bco_await\b/;
        checkSpawn($startLine, $t) if $t =~ /\bco_spawn\b/;
    };
    for my $c (split //, $text) {
        if ($c eq "\n") { $line++; $cur .= ' '; next; }
        $startLine = $line if $cur !~ /\S/ && $c =~ /\S/;
        if ($c eq '(' || $c eq '[') { $depth++; $cur .= $c; next; }
        if ($c eq ')' || $c eq ']') { $depth--; $cur .= $c; next; }
        if ($c eq '{') {
            (my $before = $cur) =~ s/\s+$//;
            my $prev = substr($before, -1);
            my $lambdaHead = $prev eq ')' || $before =~ /\b(?:mutable|noexcept)$/ || $before =~ /->\s*[\w:<>,\s]+$/;
            if ($depth > 0) {
                if ($lambdaHead && $before =~ /\]/) {
                    push @frames, ['lambda', $cur, $depth, $startLine];
                    $cur = '';
                    $depth = 0;
                } else {
                    push @frames, ['init'];
                    $depth++;
                    $cur .= $c;
                }
            } elsif ($prev eq '' || $prev =~ /[=,({\[]/ || $before =~ /\breturn$/ || $before =~ /=\s*[\w:]+(?:<.*>)?$/) {
                push @frames, ['init'];
                $depth++;
                $cur .= $c;
            } else {
                $emit->($cur);
                $cur = '';
                push @frames, ['block'];
            }
            next;
        }
        if ($c eq '}') {
            my $frame = pop @frames // ['block'];
            if ($frame->[0] eq 'init') {
                $depth--;
                $cur .= $c;
            } elsif ($frame->[0] eq 'lambda') {
                $emit->($cur);
                $cur = $frame->[1] . 'LAMBDA_BODY';
                $depth = $frame->[2];
                $startLine = $frame->[3];
            } else {
                $emit->($cur);
                $cur = '';
            }
            next;
        }
        if ($c eq ';' && $depth == 0) {
            $emit->($cur);
            $cur = '';
            next;
        }
        $cur .= $c;
    }
    $emit->($cur);
}

if ($violations > 0) {
    print "\n$violations banned coroutine form(s); see docs/DEVELOPING.md (Coroutines and g++ 12).\n";
    exit 1;
}
exit 0;
