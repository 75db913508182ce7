-- Pages and page items, as far as the server reads them.
create table if not exists page.t_pages (
    id                   uuid primary key default gen_random_uuid(),
    page_name            text,
    page_num             integer unique,
    page_mode            text not null default 'STANDARD',
    is_public            boolean,
    page_protection      boolean,
    id_auth              bigint,
    javascript_file_urls text[],
    css_file_urls        text[],
    javascript_code      text,
    inline_css           text,
    modal_width          integer
);

create table if not exists item.t_page_items (
    id                     uuid primary key default gen_random_uuid(),
    id_page                uuid not null references page.t_pages (id) on delete cascade,
    id_region              uuid,
    name                   text,
    type                   text,
    label                  text,
    placeholder            text,
    required               boolean,
    col_span               integer,
    start_new_row          boolean,
    mask                   text,
    lov                    text,
    lov_input              text[],
    default_value_type     text,
    default_value          text,
    default_input          text[],
    js_settings            jsonb,
    max_length             integer,
    condition_type         text,
    condition_first        text,
    condition_first_input  text[],
    condition_second       text,
    condition_second_input text[],
    read_only_type         text,
    read_only_first        text,
    read_only_first_input  text[],
    read_only_second       text,
    read_only_second_input text[],
    seq                    integer,
    id_source              integer,
    tooltip                text,
    trim_spaces            text,
    id_auth                bigint,
    pre_text               text,
    post_text              text,
    css_classes            text,
    protected              boolean,
    named_binds            boolean,
    upload_sources         integer[],
    -- "R": no request may set the item's session value.
    protection_level       text
);
create index if not exists t_page_items_name on item.t_page_items (name);

-- Every item of the application with its protection level, across pages.
create or replace view item.v_all_items as
select i.name as item_name, i.protection_level
  from item.t_page_items i
 where i.name is not null;

create or replace function utils.f_page_id(p_page_num integer) returns uuid
language sql stable as $$
    select p.id from page.t_pages p where p.page_num = p_page_num
$$;

create or replace function utils.f_page_num(p_id_page uuid) returns integer
language sql stable as $$
    select p.page_num from page.t_pages p where p.id = p_id_page
$$;
