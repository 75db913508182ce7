-- Validations of submitted pages and of grid rows, and the buttons of a page as the
-- validations see them.

create table if not exists page.t_page_validations (
    id                      uuid primary key default gen_random_uuid(),
    id_page                 uuid not null references page.t_pages (id) on delete cascade,
    -- Set for the validations of a grid region: they run on the grid's changed rows.
    id_region               uuid,
    -- The request the validation runs for; NULL: every request.
    request_name            text,
    validation_sequence     integer,
    validation_type         text,
    validation_first        text,
    validation_first_input  text[],
    validation_second       text,
    validation_second_input text[],
    -- May hold #COLUMN# placeholders, filled from the values validated.
    error_message           text,
    -- The element (or grid column) the message belongs to ...
    associated_column       text,
    -- ... else the item of this id.
    associated_item         text,
    condition_type          text,
    condition_first         text,
    condition_first_input   text[],
    condition_second        text,
    condition_second_input  text[],
    id_source               integer,
    condition_scope         text,  -- grid validations: ONCE or EACH_ROW
    id_auth                 bigint,
    -- Runs even when the request skips validations.
    always_execute          boolean,
    named_binds             boolean
);
create index if not exists t_page_validations_page on page.t_page_validations (id_page, validation_sequence);
create index if not exists t_page_validations_region on page.t_page_validations (id_region);

-- Every button with the page it is on: its own id_page, else the page of the item it
-- belongs to. A submitted request name is matched against these buttons.
create or replace view button.v_page_buttons as
select b.id, coalesce(b.id_page, i.id_page) as id_page, b.static_id, b.button_action, b.skip_validations,
       b.id_auth, b.sequence
  from button.t_buttons b
  left join item.t_page_items i on i.id = b.id_item;
