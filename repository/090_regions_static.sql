-- Regions of pages and the settings of the static region components.
--
-- Several components keep their own columns on the region row, so every column is
-- added on its own: a repository built by an older script gains what it lacks.
create table if not exists region.t_regions (
    id uuid primary key default gen_random_uuid()
);
alter table region.t_regions
    add column if not exists static_id              text,
    add column if not exists id_page                uuid references page.t_pages (id) on delete cascade,
    add column if not exists id_parent              uuid,
    add column if not exists position               text,
    add column if not exists seq                    integer,
    add column if not exists title                  text,
    add column if not exists toggle                 boolean,
    add column if not exists active                 boolean,
    add column if not exists comp_type              text,
    add column if not exists col_span               integer default 0,
    add column if not exists class                  text,
    add column if not exists component_classes      text,
    add column if not exists condition_type         text,
    add column if not exists condition_first        text,
    add column if not exists condition_first_input  text[],
    add column if not exists condition_second       text,
    add column if not exists condition_second_input text[],
    add column if not exists named_binds            boolean,
    add column if not exists show_header            boolean default false,
    add column if not exists start_new_row          boolean default false,
    -- Sent to the browser as stored, so json (not jsonb) keeps keys and spacing.
    add column if not exists settings               json,
    add column if not exists id_source              integer,
    add column if not exists store_state            boolean,
    add column if not exists id_auth                bigint,
    -- HTML text: TEXT, SQL or FUNC_BODY_RETURNING_STRING; data regions: their statement.
    add column if not exists source_type            text,
    add column if not exists source_text            text,
    add column if not exists source_input           text[],
    add column if not exists generic_columns        boolean,
    -- The list of breadcrumbs, navigation, wizard and cards regions.
    add column if not exists id_list                integer;
create index if not exists t_regions_page_position on region.t_regions (id_page, position, seq);
create index if not exists t_regions_page_static_id on region.t_regions (id_page, static_id);

create table if not exists cmp.t_wizard (
    id            uuid primary key references region.t_regions (id) on delete cascade,
    clickable     boolean default false,
    label_display text,
    orientation   text
);

create table if not exists cmp.t_cards (
    id      uuid primary key references region.t_regions (id) on delete cascade,
    theme   text not null default '',
    columns text not null default ''
);
