#!/usr/bin/perl
# Builds the seed corpora of the fuzz targets from the end-to-end case
# files (their markdown sections and flag words) plus a few keyword lists.
# Usage: fuzz/make_corpus.pl CASES_DIR RECORDS_HPP OUT_DIR
# Writes OUT_DIR/document (4-byte flag word + document), OUT_DIR/line
# (4-byte flag word + one line of inline text) and OUT_DIR/options.
use strict;
use warnings;
use File::Find;
use File::Path qw(make_path);

my ($cases_dir, $records, $out) = @ARGV;
die "usage: $0 CASES_DIR RECORDS_HPP OUT_DIR\n" unless defined $out;

# Flag names as the case files write them, read from the records header.
my %flag;
open(my $rh, '<', $records) or die "$records: $!\n";
while (<$rh>) {
    $flag{$1} = hex($2) if /constexpr FlagWord (\w+) = 0x([0-9A-Fa-f]+);/;
}
close $rh;

sub flag_word {
    my ($text) = @_;
    my $word = 0;
    for my $w (split /\|/, $text) {
        $w =~ s/^\s+|\s+$//g;
        next if $w eq '';
        if ($w =~ /^0[xX]([0-9A-Fa-f]+)$/) { $word |= hex($1); }
        elsif ($w =~ /^0[0-7]*$/)         { $word |= oct($w); }
        elsif ($w =~ /^\d+$/)             { $word |= $w; }
        elsif (exists $flag{$w})          { $word |= $flag{$w}; }
    }
    return $word & 0xFFFFFFFF;
}

sub decode {
    my ($s) = @_;
    $s =~ s/\\(\\|x([0-9A-Fa-f]{2}))/defined $2 ? chr(hex $2) : '\\'/ge;
    return $s;
}

my @cases;
find({ no_chdir => 1, wanted => sub { push @cases, $_ if /\.case$/ && -f $_ } }, $cases_dir)
    if -d $cases_dir;
@cases = sort @cases;

make_path("$out/document", "$out/line", "$out/options");
my (%seen_doc, %seen_line);
my ($ndoc, $nline) = (0, 0);

sub put {
    my ($path, $bytes) = @_;
    open(my $fh, '>:raw', $path) or die "$path: $!\n";
    print $fh $bytes;
    close $fh;
}

for my $file (@cases) {
    open(my $fh, '<:raw', $file) or next;
    my ($flags, $section, $markdown, $drop, $dec) = (0, '', '', 0, 0);
    while (my $line = <$fh>) {
        if ($line =~ /^=== (\w+)(.*)$/) {
            my ($kind, $options) = ($1, $2);
            $section = $kind;
            if ($section eq 'markdown') {
                $drop = ($options =~ /-n/) ? 1 : 0;
                $dec  = ($options =~ /-x/) ? 1 : 0;
            }
            next;
        }
        if ($section eq 'markdown') { $markdown .= $line; next; }
        next if $section ne '';
        $flags = flag_word($1) if $line =~ /^\s*flags:(.*)$/;
    }
    close $fh;
    chop $markdown if $drop && $markdown =~ /\n$/;
    $markdown = decode($markdown) if $dec;
    my $seed = pack('V', $flags) . $markdown;
    next if $seen_doc{$seed}++;
    put(sprintf("%s/document/case%05d", $out, $ndoc++), $seed);
    for my $text (split /\n/, $markdown) {
        next if $text =~ /^\s*$/;
        my $lseed = pack('V', $flags) . $text;
        next if $seen_line{$lseed}++;
        put(sprintf("%s/line/case%05d", $out, $nline++), $lseed);
    }
}

# A document exercising the hooks and the footnote prefix (bits 28, 29).
put("$out/document/hooks", pack('V', 0x30204000) .
    "% Title\n% Author\n% Date\n\n[a](/x \"t\") ![i](y.png =10x20) <http://e.example/>\n" .
    "Note[^1] <style>p{}</style>\n\n[^1]: text\n");

my @lists = ('toc', 'notoc', '+image', '-image', 'NoImage', 'relax,strict', 'toc,,footnotes',
             'toc,bogus,footnotes', 'no', '?', ',', '1.0,cdata,style,nostyle', '+nolinks',
             'TABLES,-tables,autolink,safelink,del,pants,smarty,divquote,alphalist,definitionlist');
my $i = 0;
put(sprintf("%s/options/list%02d", $out, $i++), $_) for @lists;

printf "seeds: %d documents, %d lines, %d keyword lists\n", $ndoc + 1, $nline, scalar @lists;
